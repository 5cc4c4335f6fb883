-- Location ids come from the backend alone: a client can neither choose one on insert nor change
-- one, so nobody can take the ids another team's next locations would get, or probe which ids
-- exist by colliding with them.
alter table public.locations alter column id set generated always;

-- Every deletion of a team's location is recorded with the team it belonged to, however it was
-- deleted (delete_locations records what it removed beside it first; a plain delete records only
-- the team). The record is what restore_locations restores from.
create function private.record_location_deletion() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if old.team_id is null then
    return old;
  end if;
  insert into private.location_deletions (location_id, team_id, removed, deleted_by)
  values (old.id, old.team_id, '{}'::jsonb, auth.uid())
  on conflict (location_id) do update
    set team_id = excluded.team_id, removed = excluded.removed,
        deleted_by = excluded.deleted_by, deleted_at = now()
    -- A record written by delete_locations in this transaction is kept as it is.
    where private.location_deletions.deleted_at < now()
       or private.location_deletions.team_id <> excluded.team_id;
  return old;
end
$$;

create trigger locations_record_deletion after delete on public.locations
  for each row execute function private.record_location_deletion();

-- restore_locations(p_rows, p_team, p_project): the undo rows come back into the given team and
-- project (a team the caller does not belong to is refused, as before). A row with an id comes
-- back under that id only when the id's deletion was recorded for that very team; any other id
-- (never used, in use, or deleted from another team) is skipped alike, so the answer tells nothing
-- about it. A row without an id (or with one not above zero) is inserted under a new id. The
-- references and the status row a recorded deletion removed come back with the location; one that
-- has been pointed elsewhere since stays where it is.
create or replace function public.restore_locations(p_rows jsonb, p_team uuid, p_project uuid)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  restored_ids bigint[];
  inserted integer;
  d record;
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
  ), allowed as (
    select s.* from src s
    where s.id is null or s.id <= 0
       or exists (select 1 from private.location_deletions x
                  where x.location_id = s.id and x.team_id = p_team)
  ), ins as (
    insert into public.locations (
      id, team_id, project_id, created_by, nev, jelleg, hely, leiras, kep_url, kep_url_sm,
      kepek, folder_id, pontos_cim, tulajdonos_nev, tulajdonos_kontakt, set_nev, set_nevek,
      availability, lat, lng, pool_sorrend, shoot_start, prep_days, shoot_days, wrap_days,
      hold_napok, jelenetek, w3w, has_base, base_nev, base_cim, base_lat, base_lng, base_start,
      base_days, alap_rate, contract_status, kodnev)
    overriding system value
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
    from allowed s
    on conflict (id) do nothing
    returning id
  )
  select coalesce(array_agg(id), '{}') into restored_ids from ins;
  inserted := cardinality(restored_ids);

  for d in select * from private.location_deletions
           where location_id = any(restored_ids) and team_id = p_team loop
    update public.recce_stops set location_id = d.location_id
    where location_id is null
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'recce_stops') e);
    update public.todos set location_id = d.location_id
    where location_id is null
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'todos') e);
    update public.budget_items set location_id = d.location_id
    where location_id is null
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'budget_items') e);
    update public.security_locations set location_id = d.location_id
    where location_id is null
      and id in (select e::bigint
                 from jsonb_array_elements_text(d.removed -> 'security_locations') e);
    if jsonb_typeof(d.removed -> 'status') = 'object' then
      insert into public.location_status (location_id, status, custom_label, custom_color,
                                          updated_at)
      values (d.location_id, d.removed -> 'status' ->> 'status',
              d.removed -> 'status' ->> 'custom_label', d.removed -> 'status' ->> 'custom_color',
              coalesce((d.removed -> 'status' ->> 'updated_at')::timestamptz, now()))
      on conflict (location_id) do nothing;
    end if;
  end loop;
  delete from private.location_deletions where location_id = any(restored_ids);

  return inserted;
end
$$;
