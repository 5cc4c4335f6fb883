-- merge_locations(p_lose, p_keep, p_photos, p_patch) is the whole merge of two locations in one
-- transaction: the loser's photos are appended to the kept location's list (the first of them
-- becomes its cover when it has none), the columns in p_patch are set on the kept location, and
-- the loser is folded into it as by merge_locations(p_lose, p_keep). Either all of it is written
-- or nothing is, so a client stopped part-way never leaves the photos and filled columns on the
-- kept location while the loser stays. Returns the kept location's photo list.
--
-- p_patch may name only the columns a merge fills: the texts "pontos_cim", "tulajdonos_nev",
-- "tulajdonos_kontakt", "kodnev", "jelenetek", "leiras", "w3w", "kep_url_sm", "kep_url" and the
-- coordinates "lat", "lng" (22023 for any other key). A repeated request (the loser is gone
-- already) writes nothing and returns the kept location's list as it is.

create function public.merge_locations(p_lose bigint, p_keep bigint, p_photos text[],
                                       p_patch jsonb)
returns text[]
language plpgsql security invoker set search_path = public
as $$
declare
  patch jsonb := coalesce(p_patch, '{}'::jsonb);
  photos text[] := coalesce(p_photos, '{}');
  result text[];
begin
  if jsonb_typeof(patch) <> 'object' then
    raise exception 'p_patch must be an object' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_object_keys(patch) k
             where k not in ('pontos_cim', 'tulajdonos_nev', 'tulajdonos_kontakt', 'kodnev',
                             'jelenetek', 'leiras', 'w3w', 'kep_url_sm', 'kep_url', 'lat',
                             'lng')) then
    raise exception 'p_patch names a column a merge does not fill' using errcode = '22023';
  end if;
  perform private.check_photo_call(photos);

  -- The checks, the fold of the references and the loser's deletion.
  if public.merge_locations(p_lose, p_keep) = 0 then
    select l.kepek into result from public.locations l where l.id = p_keep;
    return result;
  end if;

  update public.locations l set
    kepek = private.photos_with(l.kepek, photos),
    kep_url = case when patch ? 'kep_url' then patch ->> 'kep_url'
                   when coalesce(l.kep_url, '') = '' then photos[1]
                   else l.kep_url end,
    pontos_cim = case when patch ? 'pontos_cim' then patch ->> 'pontos_cim' else l.pontos_cim end,
    tulajdonos_nev = case when patch ? 'tulajdonos_nev' then patch ->> 'tulajdonos_nev'
                          else l.tulajdonos_nev end,
    tulajdonos_kontakt = case when patch ? 'tulajdonos_kontakt' then patch ->> 'tulajdonos_kontakt'
                              else l.tulajdonos_kontakt end,
    kodnev = case when patch ? 'kodnev' then patch ->> 'kodnev' else l.kodnev end,
    jelenetek = case when patch ? 'jelenetek' then patch ->> 'jelenetek' else l.jelenetek end,
    leiras = case when patch ? 'leiras' then patch ->> 'leiras' else l.leiras end,
    w3w = case when patch ? 'w3w' then patch ->> 'w3w' else l.w3w end,
    kep_url_sm = case when patch ? 'kep_url_sm' then patch ->> 'kep_url_sm' else l.kep_url_sm end,
    lat = case when patch ? 'lat' then (patch ->> 'lat')::double precision else l.lat end,
    lng = case when patch ? 'lng' then (patch ->> 'lng')::double precision else l.lng end
  where l.id = p_keep
  returning l.kepek into result;
  if not found then
    raise exception 'not allowed to merge these locations' using errcode = '42501';
  end if;
  if cardinality(result) > 2000 then
    raise exception 'a location keeps at most 2000 photos' using errcode = '54000';
  end if;
  return result;
end
$$;

revoke execute on function public.merge_locations(bigint, bigint, text[], jsonb)
  from public, anon;
grant execute on function public.merge_locations(bigint, bigint, text[], jsonb)
  to authenticated, service_role;
