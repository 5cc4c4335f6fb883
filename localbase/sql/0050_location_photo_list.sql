-- Adding photos to a location's photo list and taking them off in one statement each, so two
-- edits made at the same time cannot overwrite each other: the update locks the row and works on
-- the list as it is at that moment.
--
-- append_location_images(p_location_id, p_urls): the stored list (its non-null elements) followed
-- by every given URL that is not in it, in the given order; an empty main photo becomes the first
-- given URL. Returns the new list; a location the caller cannot see raises P0002.
-- remove_location_images(p_location_id, p_urls): the stored list without the given URLs; a main
-- photo among them becomes the first remaining photo, or null. A missing location is no error.
-- Both run with the caller's rights.

create function private.photo_list(p_list text[]) returns text[]
language sql immutable
as $$ select array_remove(coalesce(p_list, '{}'), null) $$;

create function private.photos_with(p_list text[], p_urls text[]) returns text[]
language sql immutable
as $$
  select private.photo_list(p_list) || coalesce(array(
    select g.u from unnest(p_urls) with ordinality as g(u, n)
    where g.u is not null and not (g.u = any (private.photo_list(p_list)))
    order by g.n), '{}')
$$;

create function private.photos_without(p_list text[], p_urls text[]) returns text[]
language sql immutable
as $$
  select coalesce(array(
    select g.u from unnest(private.photo_list(p_list)) with ordinality as g(u, n)
    where not (g.u = any (private.photo_list(p_urls)))
    order by g.n), '{}')
$$;

grant execute on function private.photo_list(text[]), private.photos_with(text[], text[]),
  private.photos_without(text[], text[]) to anon, authenticated, service_role;

create function public.append_location_images(p_location_id bigint, p_urls text[])
returns text[]
language plpgsql security invoker set search_path = public
as $$
declare
  result text[];
begin
  update public.locations l
     set kepek = private.photos_with(l.kepek, p_urls),
         kep_url = case when coalesce(l.kep_url, '') = '' then p_urls[1] else l.kep_url end
   where l.id = p_location_id
  returning l.kepek into result;
  if not found then
    raise exception 'no location %', p_location_id using errcode = 'P0002';
  end if;
  return result;
end
$$;

create function public.remove_location_images(p_location_id bigint, p_urls text[])
returns void
language sql security invoker set search_path = public
as $$
  update public.locations l
     set kepek = private.photos_without(l.kepek, p_urls),
         kep_url = case when l.kep_url = any (private.photo_list(p_urls))
                        then (private.photos_without(l.kepek, p_urls))[1]
                        else l.kep_url end
   where l.id = p_location_id
$$;

revoke execute on function public.append_location_images(bigint, text[]) from public, anon;
revoke execute on function public.remove_location_images(bigint, text[]) from public, anon;
grant execute on function public.append_location_images(bigint, text[]) to authenticated,
  service_role;
grant execute on function public.remove_location_images(bigint, text[]) to authenticated,
  service_role;
