-- Row security evaluated once per statement rather than once per row. The membership tests of
-- the policies called a function with the row's team (or location, project, recce) for every
-- row read; here the caller's teams, and what belongs to them, are gathered once per statement
-- and each row is looked up among them, and auth.uid() is read once through a sub-select. The
-- policies keep what they allow; only the reads' USING clauses change, the WITH CHECK clauses of
-- writes stay as they were.

create function private.my_team_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select m.team_id from public.team_members m where m.user_id = (select auth.uid())
$$;

create function private.my_owned_team_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select m.team_id from public.team_members m
   where m.user_id = (select auth.uid()) and m.szerep = 'owner'
$$;

create function private.my_location_ids() returns setof bigint
language sql stable security definer set search_path = public
as $$
  select l.id from public.locations l
    join public.team_members m on m.team_id = l.team_id
   where m.user_id = (select auth.uid())
$$;

create function private.my_project_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select p.id from public.projects p
    join public.team_members m on m.team_id = p.team_id
   where m.user_id = (select auth.uid())
$$;

create function private.my_recce_ids() returns setof bigint
language sql stable security definer set search_path = public
as $$
  select r.id from public.recces r
    join public.team_members m on m.team_id = r.team_id
   where m.user_id = (select auth.uid())
$$;

revoke execute on function private.my_team_ids(), private.my_owned_team_ids(),
  private.my_location_ids(), private.my_project_ids(), private.my_recce_ids() from public;
grant execute on function private.my_team_ids(), private.my_owned_team_ids(),
  private.my_location_ids(), private.my_project_ids(), private.my_recce_ids()
  to authenticated, service_role;

alter policy profiles_select on public.profiles
  using (id = (select auth.uid()) or private.shares_team(id));

alter policy teams_select on public.teams
  using (id in (select private.my_team_ids()) or owner_id = (select auth.uid()));

alter policy team_members_select on public.team_members
  using (team_id in (select private.my_team_ids()));

alter policy team_invites_select on public.team_invites
  using (team_id in (select private.my_owned_team_ids()));

alter policy projects_select on public.projects
  using (team_id in (select private.my_team_ids())
         or (team_id is null and created_by = (select auth.uid())));

alter policy folders_all on public.folders
  using (team_id in (select private.my_team_ids()));

alter policy locations_select on public.locations
  using (team_id in (select private.my_team_ids())
         or (team_id is null and created_by = (select auth.uid())));
alter policy locations_update on public.locations
  using (team_id in (select private.my_team_ids()));
alter policy locations_delete on public.locations
  using (team_id in (select private.my_team_ids()));

alter policy location_status_all on public.location_status
  using (location_id in (select private.my_location_ids()));
alter policy location_rate_card_all on public.location_rate_card
  using (location_id in (select private.my_location_ids()));
alter policy location_annex_all on public.location_annex
  using (location_id in (select private.my_location_ids()));

alter policy recces_all on public.recces
  using (team_id in (select private.my_team_ids()));
alter policy recce_stops_all on public.recce_stops
  using (recce_id in (select private.my_recce_ids()));
alter policy todos_all on public.todos
  using (team_id in (select private.my_team_ids()));
alter policy budget_items_all on public.budget_items
  using (project_id in (select private.my_project_ids()));
alter policy security_locations_all on public.security_locations
  using (project_id in (select private.my_project_ids()));
