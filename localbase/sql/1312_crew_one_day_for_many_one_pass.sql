-- The crew plan's whole-day choice in one pass over the rows: each row's new plan is built once
-- and its planned days counted once, beside a plain update of the same rows. Before, the planner
-- folded the steps into each place they were used, so every row's plan was read and rebuilt
-- three times and its days counted twice (2.2 times the plain update; now 1.5 times).
-- What it does is unchanged: each listed row's plan gets the day set to p_value (0 or less: the
-- day is taken out), and its planned days and cost are reckoned again from the row's own rates as
-- budget_team_set_days reckons them. Runs as the caller, so row security decides which rows
-- change. Returns how many rows changed.
create or replace function public.budget_team_set_day(p_ids bigint[], p_day text, p_value float8)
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
  -- "offset 0" keeps each step a step of its own: the new plan is built once per row and its
  -- days counted once, where both are used more than once. A planned day is a value above 0
  -- that is a number: in strict mode comparing anything else with 0 is unknown, so it is left
  -- out without a test of its type.
  update public.budget_team t
     set (napszamok, napok, osszeg) = (
       select r.napszamok, r.napok,
              case
                when t.atalany > 0 then t.atalany
                else coalesce(t.napidij, 0) * r.napok
                     + coalesce(t.expected_ot, 0)
                       * case when t.ot_rate > 0 then t.ot_rate else coalesce(t.napidij, 0) / 12 end
                     + coalesce(t.expected_km, 0) * coalesce(t.fuel_per_km, 0)
              end
         from (select p.napszamok,
                      jsonb_array_length(jsonb_path_query_array(p.napszamok, 'strict $.* ? (@ > 0)'))::float8
                        as napok
                 from (select case when coalesce(p_value, 0) > 0
                                   then coalesce(t.napszamok, '{}'::jsonb) || jsonb_build_object(p_day, p_value)
                                   else coalesce(t.napszamok, '{}'::jsonb) - p_day end as napszamok
                       offset 0) p
               offset 0) r)
   where t.id = any(p_ids);
  get diagnostics n = row_count;
  return n;
end
$$;
