-- A deletion now keeps everything that goes with a location: besides its status row and the
-- references that pointed at it, the annexes and rate-card rows that the cascade takes, and the
-- project it lived in, so that restore_locations gives back all of it, into the team and project
-- the location was deleted from.
--
-- merge_locations(p_lose, p_keep) folds one location into another of the same team: what
-- referred to the loser (recce stops, to-dos, budget lines, security schedule rows, annexes) is
-- pointed at the kept location and the loser is deleted, in one transaction; its deletion record
-- names the kept location, so that restoring the loser points those rows back at it.

create function private.record_location_deletions(p_ids bigint[], p_into bigint)
returns void
language plpgsql security invoker set search_path = public
as $$
begin
  delete from private.location_deletions where deleted_at < now() - interval '30 days';
  insert into private.location_deletions (location_id, team_id, removed)
  select l.id, l.team_id, jsonb_build_object(
    'project_id', l.project_id,
    'merged_into', p_into,
    'status', (select to_jsonb(s) - 'id' - 'location_id'
               from public.location_status s where s.location_id = l.id),
    'recce_stops', coalesce((select jsonb_agg(r.id) from public.recce_stops r
                             where r.location_id = l.id), '[]'),
    'todos', coalesce((select jsonb_agg(t.id) from public.todos t
                       where t.location_id = l.id), '[]'),
    'budget_items', coalesce((select jsonb_agg(b.id) from public.budget_items b
                              where b.location_id = l.id), '[]'),
    'security_locations', coalesce((select jsonb_agg(x.id) from public.security_locations x
                                    where x.location_id = l.id), '[]'),
    'annex_ids', coalesce((select jsonb_agg(a.id) from public.location_annex a
                           where a.location_id = l.id), '[]'),
    'annexes', case when p_into is null
                    then coalesce((select jsonb_agg(to_jsonb(a)) from public.location_annex a
                                   where a.location_id = l.id), '[]')
                    else '[]'::jsonb end,
    'rate_card', coalesce((select jsonb_agg(to_jsonb(c)) from public.location_rate_card c
                           where c.location_id = l.id), '[]'))
  from public.locations l where l.id = any(p_ids)
  on conflict (location_id) do update
    set team_id = excluded.team_id, removed = excluded.removed,
        deleted_by = auth.uid(), deleted_at = now();
end
$$;

create or replace function public.delete_locations(p_ids bigint[])
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  targets bigint[];
  deleted integer;
begin
  if p_ids is null then
    return 0;
  end if;
  -- Ids already gone (a repeated request) are nothing to do.
  select coalesce(array_agg(l.id), '{}') into targets
  from public.locations l where l.id = any(p_ids);
  if cardinality(targets) = 0 then
    return 0;
  end if;
  if exists (select 1 from public.locations l
             where l.id = any(targets) and not private.is_team_member(l.team_id)) then
    raise exception 'not allowed to delete these locations' using errcode = '42501';
  end if;

  perform private.record_location_deletions(targets, null);

  update public.recce_stops set location_id = null where location_id = any(targets);
  update public.todos set location_id = null where location_id = any(targets);
  update public.budget_items set location_id = null where location_id = any(targets);
  update public.security_locations set location_id = null where location_id = any(targets);
  delete from public.location_status where location_id = any(targets);
  delete from public.locations where id = any(targets);
  get diagnostics deleted = row_count;
  if deleted < cardinality(targets) then
    raise exception 'not allowed to delete these locations' using errcode = '42501';
  end if;
  return deleted;
end
$$;

create function public.merge_locations(p_lose bigint, p_keep bigint)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  lose_team uuid;
  keep_team uuid;
  deleted integer;
begin
  if p_lose is null or p_keep is null or p_lose = p_keep then
    raise exception 'two different locations are needed' using errcode = '22023';
  end if;
  select l.team_id into lose_team from public.locations l where l.id = p_lose;
  if not found then
    -- Already merged (a repeated request): nothing to do.
    return 0;
  end if;
  select l.team_id into keep_team from public.locations l where l.id = p_keep;
  if not found or lose_team is distinct from keep_team
     or not private.is_team_member(lose_team) then
    raise exception 'not allowed to merge these locations' using errcode = '42501';
  end if;

  perform private.record_location_deletions(array[p_lose], p_keep);

  update public.recce_stops set location_id = p_keep where location_id = p_lose;
  update public.todos set location_id = p_keep where location_id = p_lose;
  update public.budget_items set location_id = p_keep where location_id = p_lose;
  update public.security_locations set location_id = p_keep where location_id = p_lose;
  update public.location_annex set location_id = p_keep where location_id = p_lose;
  delete from public.location_status where location_id = p_lose;
  delete from public.locations where id = p_lose;
  get diagnostics deleted = row_count;
  if deleted < 1 then
    raise exception 'not allowed to merge these locations' using errcode = '42501';
  end if;
  return deleted;
end
$$;

revoke execute on function public.merge_locations(bigint, bigint) from public, anon;
grant execute on function public.merge_locations(bigint, bigint) to authenticated, service_role;

-- restore_locations(p_rows, p_team, p_project): the undo rows come back with their ids, as
-- before only those whose deletion was recorded for p_team. Such a row goes back into the
-- project it was deleted from (p_project when the record names none), with
-- its status row, its references, its annexes and its rate card; references that have been
-- pointed elsewhere since stay where they are. A team the caller does not belong to is refused.
create or replace function public.restore_locations(p_rows jsonb, p_team uuid, p_project uuid)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  restored_ids bigint[];
  d record;
  back bigint;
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

  -- A row with an id comes back under it only when its deletion was recorded for this very team
  -- (any other id is skipped alike, so the answer tells nothing about it); a row without one gets
  -- a new id.
  with src as (
    select s.*, rec.removed as removed
    from jsonb_populate_recordset(null::public.locations, p_rows) s
    left join private.location_deletions rec on rec.location_id = s.id and rec.team_id = p_team
    where s.id is null or s.id <= 0 or rec.location_id is not null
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
      p_team,
      case when s.removed ? 'project_id'
                and private.project_in_team((s.removed ->> 'project_id')::uuid, p_team)
           then (s.removed ->> 'project_id')::uuid
           else p_project end,
      auth.uid(), s.nev, s.jelleg, s.hely, s.leiras, s.kep_url, s.kep_url_sm,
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
    returning id
  )
  select coalesce(array_agg(id), '{}') into restored_ids from ins;

  for d in select * from private.location_deletions
           where location_id = any(restored_ids) and team_id = p_team loop
    -- From a merge the rows point at the kept location; from a deletion at nothing.
    back := nullif(d.removed ->> 'merged_into', '')::bigint;
    update public.recce_stops set location_id = d.location_id
    where location_id is not distinct from back
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'recce_stops') e);
    update public.todos set location_id = d.location_id
    where location_id is not distinct from back
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'todos') e);
    update public.budget_items set location_id = d.location_id
    where location_id is not distinct from back
      and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'budget_items') e);
    update public.security_locations set location_id = d.location_id
    where location_id is not distinct from back
      and id in (select e::bigint
                 from jsonb_array_elements_text(d.removed -> 'security_locations') e);
    if back is not null then
      update public.location_annex set location_id = d.location_id
      where location_id = back
        and id in (select e::bigint from jsonb_array_elements_text(d.removed -> 'annex_ids') e);
    end if;
    if jsonb_typeof(d.removed -> 'annexes') = 'array' then
      insert into public.location_annex
      select (jsonb_populate_record(null::public.location_annex, a)).*
      from jsonb_array_elements(d.removed -> 'annexes') a
      on conflict (id) do nothing;
    end if;
    if jsonb_typeof(d.removed -> 'rate_card') = 'array' then
      insert into public.location_rate_card
      select (jsonb_populate_record(null::public.location_rate_card, c)).*
      from jsonb_array_elements(d.removed -> 'rate_card') c
      on conflict (id) do nothing;
    end if;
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

  return cardinality(restored_ids);
end
$$;
