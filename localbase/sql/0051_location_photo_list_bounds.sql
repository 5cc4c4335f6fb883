-- The photo list edits in time linear in the lists' length (set operations instead of a scan of
-- one list for each element of the other), with bounds on what one call and one location take:
-- at most 1,000 addresses a call and 2,000 photos a location (22023 and 54000 past them). An
-- address given twice in one call is added once.
create or replace function private.photos_with(p_list text[], p_urls text[]) returns text[]
language sql immutable
as $$
  with have as (
    select u from unnest(private.photo_list(p_list)) u
  ), given as (
    select g.u, min(g.n) as n
    from unnest(p_urls) with ordinality as g(u, n)
    where g.u is not null
    group by g.u
  )
  select private.photo_list(p_list) || coalesce(array(
    select a.u from given a left join have h on h.u = a.u
    where h.u is null
    order by a.n), '{}')
$$;

create or replace function private.photos_without(p_list text[], p_urls text[]) returns text[]
language sql immutable
as $$
  with gone as (
    select distinct u from unnest(private.photo_list(p_urls)) u
  )
  select coalesce(array(
    select g.u from unnest(private.photo_list(p_list)) with ordinality as g(u, n)
    left join gone r on r.u = g.u
    where r.u is null
    order by g.n), '{}')
$$;

create or replace function private.check_photo_call(p_urls text[]) returns void
language plpgsql immutable
as $$
begin
  if coalesce(cardinality(p_urls), 0) > 1000 then
    raise exception 'at most 1000 photo addresses a call' using errcode = '22023';
  end if;
end
$$;
grant execute on function private.check_photo_call(text[]) to anon, authenticated, service_role;

create or replace function public.append_location_images(p_location_id bigint, p_urls text[])
returns text[]
language plpgsql security invoker set search_path = public
as $$
declare
  result text[];
begin
  perform private.check_photo_call(p_urls);
  update public.locations l
     set kepek = private.photos_with(l.kepek, p_urls),
         kep_url = case when coalesce(l.kep_url, '') = '' then p_urls[1] else l.kep_url end
   where l.id = p_location_id
  returning l.kepek into result;
  if not found then
    raise exception 'no location %', p_location_id using errcode = 'P0002';
  end if;
  if cardinality(result) > 2000 then
    raise exception 'a location keeps at most 2000 photos' using errcode = '54000';
  end if;
  return result;
end
$$;

create or replace function public.remove_location_images(p_location_id bigint, p_urls text[])
returns void
language plpgsql security invoker set search_path = public
as $$
begin
  perform private.check_photo_call(p_urls);
  update public.locations l
     set kepek = private.photos_without(l.kepek, p_urls),
         kep_url = case when l.kep_url = any (private.photo_list(p_urls))
                        then (private.photos_without(l.kepek, p_urls))[1]
                        else l.kep_url end
   where l.id = p_location_id;
end
$$;
