-- restore_locations(p_rows, p_team, p_project): re-inserts deleted locations (the undo rows of
-- the pool) into the given team and project, keeping their ids, and returns how many it
-- restored. It runs with the caller's rights and refuses a team the caller does not belong to.

create function public.restore_locations(p_rows jsonb, p_team uuid, p_project uuid)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  restored integer;
begin
  if p_team is null or not private.is_team_member(p_team) then
    raise exception 'not a member of the team' using errcode = '42501';
  end if;
  if not private.project_in_team(p_project, p_team) then
    raise exception 'the project does not belong to the team' using errcode = '42501';
  end if;
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be a list of rows' using errcode = '22023';
  end if;

  with src as (
    select * from jsonb_populate_recordset(null::public.locations, p_rows)
  ), ins as (
    insert into public.locations (
      id, team_id, project_id, created_by, nev, jelleg, hely, leiras, kep_url, kep_url_sm,
      kepek, folder_id, pontos_cim, tulajdonos_nev, tulajdonos_kontakt, set_nev, set_nevek,
      availability, lat, lng, pool_sorrend, shoot_start, prep_days, shoot_days, wrap_days,
      hold_napok, jelenetek, w3w, has_base, base_nev, base_cim, base_lat, base_lng, base_start,
      base_days, alap_rate, contract_status, kodnev)
    select
      case when s.id > 0 then s.id else nextval(pg_get_serial_sequence('public.locations', 'id')) end,
      p_team, p_project, auth.uid(), s.nev, s.jelleg, s.hely, s.leiras, s.kep_url, s.kep_url_sm,
      coalesce(s.kepek, '{}'),
      (select f.id from public.folders f where f.id = s.folder_id and f.team_id = p_team),
      s.pontos_cim, s.tulajdonos_nev, s.tulajdonos_kontakt, s.set_nev, coalesce(s.set_nevek, '{}'),
      coalesce(s.availability, '[]'), s.lat, s.lng, s.pool_sorrend, s.shoot_start,
      coalesce(s.prep_days, 0), coalesce(s.shoot_days, 0), coalesce(s.wrap_days, 0),
      s.hold_napok, s.jelenetek, s.w3w, coalesce(s.has_base, false), s.base_nev, s.base_cim,
      s.base_lat, s.base_lng, s.base_start, s.base_days, s.alap_rate,
      coalesce(s.contract_status, '{}'), s.kodnev
    from src s
    on conflict (id) do nothing
    returning 1
  )
  select count(*) into restored from ins;

  return restored;
end
$$;

revoke execute on function public.restore_locations(jsonb, uuid, uuid) from public, anon;
grant execute on function public.restore_locations(jsonb, uuid, uuid) to authenticated, service_role;
