-- One request where the crew plan and the timesheet would otherwise page through thousands of
-- rows or send one write per row. Both run as the caller: row security decides what they read
-- and write, exactly as for the same reads and writes through the REST interface.

-- Every timesheet day of a project as one JSON array (member_id, datum, dolgozott, tulora, km,
-- in id order): a single value, so no row limit of the REST interface cuts it into pages.
create function public.timesheet_rows(p_project uuid)
returns json
language sql stable security invoker set search_path = public
as $$
  select coalesce(json_agg(json_build_object('member_id', e.member_id, 'datum', e.datum,
                                             'dolgozott', e.dolgozott, 'tulora', e.tulora,
                                             'km', e.km) order by e.id), '[]'::json)
    from public.timesheet_entries e
   where e.project_id = p_project
$$;

-- Sets the day plans of several crew rows in one statement. Each element of p_rows is
-- {"id", "napszamok" (the positive days), "atalany", "napidij"}; the planned days and the cost
-- written beside each row follow the plan as a single row's save reckons them: the lump sum when
-- there is one, else the day rate (the given one, or the row's) times the days plus the
-- expected overtime and kilometres at the row's rates. Returns how many rows changed.
create function public.budget_team_set_days(p_rows jsonb)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  n integer := 0;
begin
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'p_rows must be an array' using errcode = '22023';
  end if;
  with given as (
    select (r ->> 'id')::bigint as id,
           case when jsonb_typeof(r -> 'napszamok') = 'object' then r -> 'napszamok'
                else '{}'::jsonb end as napszamok,
           case when jsonb_typeof(r -> 'atalany') = 'number' then (r ->> 'atalany')::float8 end
             as atalany,
           case when jsonb_typeof(r -> 'napidij') = 'number' then (r ->> 'napidij')::float8 end
             as napidij
      from jsonb_array_elements(p_rows) r
     where jsonb_typeof(r) = 'object' and jsonb_typeof(r -> 'id') = 'number'
  ), reckoned as (
    select g.id, g.napszamok, g.atalany,
           coalesce(g.napidij, t.napidij, 0) as rate,
           (select count(*) from jsonb_each(g.napszamok) d
             where jsonb_typeof(d.value) = 'number' and (d.value #>> '{}')::float8 > 0)::float8
             as napok,
           t.ot_rate, t.fuel_per_km, t.expected_ot, t.expected_km
      from given g join public.budget_team t on t.id = g.id
  )
  update public.budget_team t
     set napszamok = r.napszamok,
         napok = r.napok,
         osszeg = case
                    when r.atalany > 0 then r.atalany
                    else r.rate * r.napok
                         + coalesce(r.expected_ot, 0)
                           * case when r.ot_rate > 0 then r.ot_rate else r.rate / 12 end
                         + coalesce(r.expected_km, 0) * coalesce(r.fuel_per_km, 0)
                  end
    from reckoned r
   where t.id = r.id;
  get diagnostics n = row_count;
  return n;
end
$$;

revoke execute on function public.timesheet_rows(uuid), public.budget_team_set_days(jsonb) from public;
grant execute on function public.timesheet_rows(uuid), public.budget_team_set_days(jsonb)
  to authenticated, service_role;
