-- The full undo of a deletion or merge (restore_locations) with ids the backend chooses: the
-- annexes and rate card lines of the deleted location are inserted under their recorded ids with
-- "overriding system value" (a plain insert naming an id is refused now), and one whose id has
-- been taken meanwhile comes back under a new id instead of being dropped.
create or replace function public.restore_locations(p_rows jsonb, p_team uuid, p_project uuid)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  restored_ids bigint[];
  d record;
  back bigint;
  el jsonb;
  annex public.location_annex;
  card public.location_rate_card;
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
    -- Annexes and rate card lines come back from this team's own record of the deletion, under
    -- their old ids; should an id be taken meanwhile, the row comes back under a new one rather
    -- than being lost.
    if jsonb_typeof(d.removed -> 'annexes') = 'array' then
      for el in select value from jsonb_array_elements(d.removed -> 'annexes') loop
        annex := jsonb_populate_record(null::public.location_annex, el);
        annex.location_id := d.location_id;
        if annex.id is null or exists (select 1 from public.location_annex x where x.id = annex.id) then
          annex.id := nextval(pg_get_serial_sequence('public.location_annex', 'id'));
        end if;
        insert into public.location_annex overriding system value select (annex).*;
      end loop;
    end if;
    if jsonb_typeof(d.removed -> 'rate_card') = 'array' then
      for el in select value from jsonb_array_elements(d.removed -> 'rate_card') loop
        card := jsonb_populate_record(null::public.location_rate_card, el);
        card.location_id := d.location_id;
        if card.id is null or exists (select 1 from public.location_rate_card x where x.id = card.id) then
          card.id := nextval(pg_get_serial_sequence('public.location_rate_card', 'id'));
        end if;
        insert into public.location_rate_card overriding system value select (card).*;
      end loop;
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

