-- Annexes: the project an annex is recorded under must be a project of its location's team (or
-- none), as for locations and folders. Reading and changing annexes still follows the location's
-- team, and the recorded team must be one of the user's.

create function private.project_of_location_team(p_project uuid, p_location bigint)
returns boolean
language sql stable security definer set search_path = public
as $$
  select p_project is null
      or exists (select 1 from public.projects p
                 join public.locations l on l.team_id = p.team_id
                 where p.id = p_project and l.id = p_location)
$$;
grant execute on function private.project_of_location_team(uuid, bigint)
  to anon, authenticated, service_role;

drop policy location_annex_all on public.location_annex;
create policy location_annex_all on public.location_annex for all to authenticated
  using (private.can_access_location(location_id))
  with check (private.can_access_location(location_id)
              and (team_id is null or private.is_team_member(team_id))
              and private.project_of_location_team(project_id, location_id));

-- The reads of one or many locations' annexes sort by position.
create index location_annex_location_order on public.location_annex (location_id, sort_order, id);
