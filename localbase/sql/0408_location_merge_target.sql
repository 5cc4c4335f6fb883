-- location_merged_into(p_id) says where a location went: p_id itself while it exists, the kept
-- location its deletion record names when it was merged away (followed through later merges),
-- or null when it was deleted for good or the caller's teams do not know it. Work that still
-- names a merged location (a queued photo) follows it to the location that stayed.

create function public.location_merged_into(p_id bigint)
returns bigint
language plpgsql stable security invoker set search_path = public
as $$
declare
  here bigint := p_id;
  there bigint;
  hops integer := 0;
begin
  loop
    if exists (select 1 from public.locations l where l.id = here) then
      return here;
    end if;
    select nullif(d.removed ->> 'merged_into', '')::bigint into there
    from private.location_deletions d where d.location_id = here;
    if there is null or hops >= 50 then
      return null;
    end if;
    here := there;
    hops := hops + 1;
  end loop;
end
$$;

grant execute on function public.location_merged_into(bigint) to authenticated;
