-- The crew plan's whole-day choice ("everybody" or "nobody" works on a day) as one statement
-- that carries only the rows' ids and the day: each listed row's plan gets the day set to
-- p_value (0 or less: the day is taken out), and its planned days and cost are reckoned again
-- from the row's own rates as budget_team_set_days reckons them. Runs as the caller, so row
-- security decides which rows change. Returns how many rows changed.
create function public.budget_team_set_day(p_ids bigint[], p_day text, p_value float8)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  n integer := 0;
begin
  if p_ids is null or p_day is null or p_day !~ '^\d{4}-\d{2}-\d{2}$' then
    raise exception 'p_ids and a YYYY-MM-DD p_day are required' using errcode = '22023';
  end if;
  -- A text of the right shape that names no day ("2027-02-30") is refused as well.
  perform p_day::date;
  with planned as (
    select t.id,
           case when coalesce(p_value, 0) > 0
                then coalesce(t.napszamok, '{}'::jsonb) || jsonb_build_object(p_day, p_value)
                else coalesce(t.napszamok, '{}'::jsonb) - p_day end as napszamok
      from public.budget_team t
     where t.id = any(p_ids)
  ), reckoned as (
    select p.id, p.napszamok,
           jsonb_array_length(jsonb_path_query_array(p.napszamok,
                                                     'strict $.* ? (@.type() == "number" && @ > 0)'))::float8
             as napok
      from planned p
  )
  update public.budget_team t
     set napszamok = r.napszamok,
         napok = r.napok,
         osszeg = case
                    when t.atalany > 0 then t.atalany
                    else coalesce(t.napidij, 0) * r.napok
                         + coalesce(t.expected_ot, 0)
                           * case when t.ot_rate > 0 then t.ot_rate else coalesce(t.napidij, 0) / 12 end
                         + coalesce(t.expected_km, 0) * coalesce(t.fuel_per_km, 0)
                  end
    from reckoned r
   where t.id = r.id;
  get diagnostics n = row_count;
  return n;
end
$$;

revoke execute on function public.budget_team_set_day(bigint[], text, float8) from public;
grant execute on function public.budget_team_set_day(bigint[], text, float8) to authenticated, service_role;
