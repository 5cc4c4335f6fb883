-- Row-level security: a user sees and changes only the rows of the teams they belong to; only a
-- team's owner changes its members and their rights; error reports can only be inserted;
-- nothing is readable anonymously.

create schema if not exists private;
grant usage on schema private to anon, authenticated, service_role;

-- Membership tests run as definer so that policies on team_members do not recurse.
create function private.is_team_member(p_team uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.team_members m
                 where m.team_id = p_team and m.user_id = auth.uid())
$$;

create function private.is_team_owner(p_team uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.team_members m
                 where m.team_id = p_team and m.user_id = auth.uid() and m.szerep = 'owner')
$$;

create function private.shares_team(p_user uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.team_members a
                 join public.team_members b on a.team_id = b.team_id
                 where a.user_id = auth.uid() and b.user_id = p_user)
$$;

-- A location's rows (status, rate card, annexes) follow the location's team.
create function private.can_access_location(p_location bigint) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.locations l
                 join public.team_members m on m.team_id = l.team_id
                 where l.id = p_location and m.user_id = auth.uid())
$$;

-- A project reference is allowed when it is empty or a project of the same team.
create function private.project_in_team(p_project uuid, p_team uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select p_project is null
      or exists (select 1 from public.projects p where p.id = p_project and p.team_id = p_team)
$$;

create function private.can_publish() returns boolean
language sql stable security definer set search_path = public
as $$
  select coalesce((select feltoltes_jog from public.profiles where id = auth.uid()), false)
$$;

grant execute on all functions in schema private to anon, authenticated, service_role;

grant usage on schema public to anon, authenticated, service_role;
grant select, insert, update, delete on all tables in schema public to anon, authenticated;
grant all on all tables in schema public to service_role;
grant usage, select on all sequences in schema public to anon, authenticated, service_role;

-- profiles: a user's own row, and read access to the rows of their team mates. The upload
-- right is granted by the backend's operators, never by the user.
alter table public.profiles enable row level security;
revoke insert, update on public.profiles from anon, authenticated;
grant update (email, teljes_nev, app_settings, updated_at) on public.profiles to authenticated;
create policy profiles_select on public.profiles for select to authenticated
  using (id = auth.uid() or private.shares_team(id));
create policy profiles_update on public.profiles for update to authenticated
  using (id = auth.uid()) with check (id = auth.uid());

alter table public.teams enable row level security;
create policy teams_select on public.teams for select to authenticated
  using (private.is_team_member(id) or owner_id = auth.uid());
create policy teams_insert on public.teams for insert to authenticated
  with check (owner_id = auth.uid());
create policy teams_update on public.teams for update to authenticated
  using (private.is_team_owner(id)) with check (private.is_team_owner(id));
create policy teams_delete on public.teams for delete to authenticated
  using (private.is_team_owner(id));

alter table public.team_members enable row level security;
create policy team_members_select on public.team_members for select to authenticated
  using (private.is_team_member(team_id));
create policy team_members_insert on public.team_members for insert to authenticated
  with check (private.is_team_owner(team_id));
create policy team_members_update on public.team_members for update to authenticated
  using (private.is_team_owner(team_id)) with check (private.is_team_owner(team_id));
create policy team_members_delete on public.team_members for delete to authenticated
  using (private.is_team_owner(team_id));

alter table public.team_invites enable row level security;
create policy team_invites_select on public.team_invites for select to authenticated
  using (private.is_team_member(team_id));
create policy team_invites_insert on public.team_invites for insert to authenticated
  with check (private.is_team_owner(team_id)
              and (invited_by is null or invited_by = auth.uid()));
create policy team_invites_update on public.team_invites for update to authenticated
  using (private.is_team_owner(team_id)) with check (private.is_team_owner(team_id));
create policy team_invites_delete on public.team_invites for delete to authenticated
  using (private.is_team_owner(team_id));

alter table public.projects enable row level security;
create policy projects_select on public.projects for select to authenticated
  using (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()));
create policy projects_insert on public.projects for insert to authenticated
  with check (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()));
create policy projects_update on public.projects for update to authenticated
  using (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()))
  with check (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()));
create policy projects_delete on public.projects for delete to authenticated
  using (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()));

alter table public.folders enable row level security;
create policy folders_all on public.folders for all to authenticated
  using (private.is_team_member(team_id))
  with check (private.is_team_member(team_id) and private.project_in_team(project_id, team_id));

-- locations: team rows for members; a submission to the shared stock (no team) may be inserted
-- by a user with the upload right and is visible to its submitter.
alter table public.locations enable row level security;
create policy locations_select on public.locations for select to authenticated
  using (private.is_team_member(team_id) or (team_id is null and created_by = auth.uid()));
create policy locations_insert on public.locations for insert to authenticated
  with check ((private.is_team_member(team_id) and private.project_in_team(project_id, team_id))
              or (team_id is null and created_by = auth.uid()
                  and publikalas_statusz = 'fuggoben' and private.can_publish()));
create policy locations_update on public.locations for update to authenticated
  using (private.is_team_member(team_id))
  with check (private.is_team_member(team_id) and private.project_in_team(project_id, team_id));
create policy locations_delete on public.locations for delete to authenticated
  using (private.is_team_member(team_id));

alter table public.location_status enable row level security;
create policy location_status_all on public.location_status for all to authenticated
  using (private.can_access_location(location_id))
  with check (private.can_access_location(location_id));

alter table public.location_rate_card enable row level security;
create policy location_rate_card_all on public.location_rate_card for all to authenticated
  using (private.can_access_location(location_id))
  with check (private.can_access_location(location_id));

alter table public.location_annex enable row level security;
create policy location_annex_all on public.location_annex for all to authenticated
  using (private.can_access_location(location_id))
  with check (private.can_access_location(location_id)
              and (team_id is null or private.is_team_member(team_id)));

alter table public.app_errors enable row level security;
revoke select, update, delete on public.app_errors from anon, authenticated;
create policy app_errors_insert on public.app_errors for insert to authenticated
  with check (user_id is null or user_id = auth.uid());
