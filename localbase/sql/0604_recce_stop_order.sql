-- set_recce_stop_order(p_recce_id, p_ids, p_days, p_positions): stores a new day and order of
-- stops of one recce in one statement, so a drag and drop is stored whole or not at all.
-- p_days[i] becomes nap and p_positions[i] sorrend of the stop p_ids[i]. A recce the caller
-- cannot reach, or a list naming a stop of another recce, is refused as a whole (42501); lists
-- of different lengths are refused (22023); ids of stops that no longer exist are skipped, as a
-- plain update of them would be. Returns the number of rows updated. Runs with the caller's
-- rights.

create function private.has_foreign_recce_stop(p_recce_id bigint, p_ids bigint[])
returns boolean
language sql stable security definer set search_path = public
as $$
  select not private.can_access_recce(p_recce_id)
      or exists (select 1 from public.recce_stops s
                 where s.id = any(p_ids) and s.recce_id is distinct from p_recce_id)
$$;

grant execute on function private.has_foreign_recce_stop(bigint, bigint[])
  to authenticated, service_role;

create function public.set_recce_stop_order(p_recce_id bigint, p_ids bigint[],
                                            p_days integer[], p_positions integer[])
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  updated integer;
begin
  if coalesce(cardinality(p_ids), 0) = 0 then
    return 0;
  end if;
  if coalesce(cardinality(p_days), 0) <> cardinality(p_ids)
     or coalesce(cardinality(p_positions), 0) <> cardinality(p_ids) then
    raise exception 'ids, days and positions differ in number' using errcode = '22023';
  end if;
  if private.has_foreign_recce_stop(p_recce_id, p_ids) then
    raise exception 'not allowed to order these stops' using errcode = '42501';
  end if;
  update public.recce_stops s
     set nap = g.nap, sorrend = g.pos
    from unnest(p_ids, p_days, p_positions) as g(id, nap, pos)
   where s.id = g.id and s.recce_id = p_recce_id;
  get diagnostics updated = row_count;
  return updated;
end
$$;

grant execute on function public.set_recce_stop_order(bigint, bigint[], integer[], integer[])
  to authenticated, service_role;
