-- delete_locations(p_ids): deletes pool locations together with their status rows, clearing the
-- references of recce stops, to-dos, budget lines and security schedule rows, in one
-- transaction: a refused deletion leaves everything as it was. What it removed is kept per
-- location so that restore_locations brings it back with the location row. Both run with the
-- caller's rights.

create table private.location_deletions (
  location_id bigint primary key,
  team_id uuid not null,
  removed jsonb not null,
  deleted_by uuid default auth.uid(),
  deleted_at timestamptz not null default now()
);
create index on private.location_deletions (deleted_at);
alter table private.location_deletions enable row level security;
grant select, insert, update, delete on private.location_deletions to authenticated;
create policy location_deletions_all on private.location_deletions for all to authenticated
  using (private.is_team_member(team_id))
  with check (private.is_team_member(team_id));

create function public.delete_locations(p_ids bigint[])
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

  delete from private.location_deletions where deleted_at < now() - interval '30 days';
  insert into private.location_deletions (location_id, team_id, removed)
  select l.id, l.team_id, jsonb_build_object(
    'status', (select to_jsonb(s) - 'id' - 'location_id'
               from public.location_status s where s.location_id = l.id),
    'recce_stops', coalesce((select jsonb_agg(r.id) from public.recce_stops r
                             where r.location_id = l.id), '[]'),
    'todos', coalesce((select jsonb_agg(t.id) from public.todos t
                       where t.location_id = l.id), '[]'),
    'budget_items', coalesce((select jsonb_agg(b.id) from public.budget_items b
                              where b.location_id = l.id), '[]'),
    'security_locations', coalesce((select jsonb_agg(x.id) from public.security_locations x
                                    where x.location_id = l.id), '[]'))
  from public.locations l where l.id = any(targets)
  on conflict (location_id) do update
    set team_id = excluded.team_id, removed = excluded.removed,
        deleted_by = auth.uid(), deleted_at = now();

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

revoke execute on function public.delete_locations(bigint[]) from public, anon;
grant execute on function public.delete_locations(bigint[]) to authenticated, service_role;

-- restore_locations(p_rows, p_team, p_project): as before (the undo rows come back into the
-- given team and project with their ids; a team the caller does not belong to is refused), and
-- for every location restored into the team it was deleted from, the references and the status
-- row its deletion removed come back too. A reference that has been pointed elsewhere since
-- stays where it is.
create or replace function public.restore_locations(p_rows jsonb, p_team uuid, p_project uuid)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  restored_ids bigint[];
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
    returning id
  )
  select coalesce(array_agg(id), '{}') into restored_ids from ins;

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

  return cardinality(restored_ids);
end
$$;
