-- set_pool_order(p_ids, p_positions): stores a new manual order of pool locations in one
-- statement, so a renumbering is stored whole or not at all. p_positions[i] becomes
-- pool_sorrend of the location p_ids[i]. A list naming a location of a team the caller does not
-- belong to (or a submission of no team) is refused as a whole (42501); ids of locations that no
-- longer exist are skipped, as a plain update of them would be. Lists of different lengths are
-- refused (22023). Returns the number of rows updated. Runs with the caller's rights.

create function private.has_foreign_location(p_ids bigint[]) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.locations l
                 where l.id = any(p_ids)
                   and (l.team_id is null or not private.is_team_member(l.team_id)))
$$;

grant execute on function private.has_foreign_location(bigint[]) to authenticated, service_role;

create function public.set_pool_order(p_ids bigint[], p_positions integer[])
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  updated integer;
begin
  if coalesce(cardinality(p_ids), 0) = 0 then
    return 0;
  end if;
  if coalesce(cardinality(p_positions), 0) <> cardinality(p_ids) then
    raise exception 'ids and positions differ in number' using errcode = '22023';
  end if;
  if private.has_foreign_location(p_ids) then
    raise exception 'not allowed to order these locations' using errcode = '42501';
  end if;
  update public.locations l
     set pool_sorrend = g.pos
    from unnest(p_ids, p_positions) as g(id, pos)
   where l.id = g.id;
  get diagnostics updated = row_count;
  return updated;
end
$$;

revoke execute on function public.set_pool_order(bigint[], integer[]) from public, anon;
grant execute on function public.set_pool_order(bigint[], integer[]) to authenticated,
  service_role;
