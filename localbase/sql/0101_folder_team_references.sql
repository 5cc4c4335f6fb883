-- A folder's parent and a location's folder must be rows of the same team: a reference to another
-- team's folder is refused as row security refuses one to another team's project.
create function private.folder_in_team(p_folder uuid, p_team uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select p_folder is null
      or exists (select 1 from public.folders f where f.id = p_folder and f.team_id = p_team)
$$;

create function private.check_folder_reference() returns trigger
language plpgsql security definer set search_path = public
as $$
declare
  v_folder uuid;
begin
  if tg_table_name = 'folders' then
    v_folder := new.parent_id;
  else
    v_folder := new.folder_id;
  end if;
  if not private.folder_in_team(v_folder, new.team_id) then
    raise exception 'new row violates row-level security policy for table "%"', tg_table_name
      using errcode = '42501';
  end if;
  return new;
end $$;

create trigger folder_parent_in_team before insert or update of parent_id, team_id
  on public.folders for each row execute function private.check_folder_reference();
create trigger location_folder_in_team before insert or update of folder_id, team_id
  on public.locations for each row execute function private.check_folder_reference();
