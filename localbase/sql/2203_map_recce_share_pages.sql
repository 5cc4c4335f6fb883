-- What the public pages of a project map's and a recce's share links show. Each function reads
-- exactly one share by its exact token, as the anonymous caller may not read the tables: a map
-- share that is switched off, a recce whose link was revoked, and any other text answer null.
-- Only what the share's settings allow leaves the database: addresses only with "cimek", drawn
-- items only with "rajzok" (switched-off layers only with "rejtettek"), a recce's times only
-- with "idok", its route legs only with "utvonal", its contacts only with "kontaktok".

create function public.map_share_page(p_token text)
returns jsonb
language sql stable security definer set search_path = public
as $$
  with s as (
    select ms.project_id,
           ms.perms->>'cimek' is distinct from 'false' as cimek,
           ms.perms->>'rajzok' is distinct from 'false' as rajzok,
           ms.perms->>'rejtettek' = 'true' as rejtettek
      from public.map_share ms
     where ms.token = p_token and ms.enabled is distinct from false)
  select jsonb_build_object(
           'cim', p.munkacim,
           'helyszinek', coalesce((
             select jsonb_agg(jsonb_build_object('nev', l.nev,
                                                 'cim', case when s.cimek then l.pontos_cim end)
                              order by l.nev, l.id)
               from public.locations l where l.project_id = s.project_id), '[]'::jsonb),
           'rajzok', case when s.rajzok then coalesce((
             select jsonb_agg(jsonb_build_object('reteg', ly.nev, 'tipus', f.tipus, 'nev', f.nev,
                                                 'leiras', f.leiras)
                              order by ly.sorrend nulls last, ly.id, f.sorrend nulls last, f.id)
               from public.map_features f
               join public.map_layers ly on ly.id = f.layer_id
              where f.project_id = s.project_id and (s.rejtettek or ly.lathato)), '[]'::jsonb)
             else '[]'::jsonb end)
    from s join public.projects p on p.id = s.project_id
$$;
revoke execute on function public.map_share_page(text) from public;
grant execute on function public.map_share_page(text) to anon, authenticated, service_role;

create function public.recce_share_page(p_token text)
returns jsonb
language sql stable security definer set search_path = public
as $$
  with r as (
    select rc.*,
           rc.share_settings->>'idok' is distinct from 'false' as idok,
           rc.share_settings->>'cimek' is distinct from 'false' as cimek,
           rc.share_settings->>'utvonal' is distinct from 'false' as utvonal,
           rc.share_settings->>'kontaktok' = 'true' as kontakt
      from public.recces rc
     where p_token ~ '^[0-9a-f]{24}$' and rc.share_token = p_token)
  select jsonb_build_object(
           'nev', r.nev,
           'datum', r.datum,
           'datum_vege', r.datum_vege,
           'kontaktok', case when r.kontakt then r.kontaktok end,
           'megallok', coalesce((
             select jsonb_agg(jsonb_build_object(
                              'nap', st.nap,
                              'ido', case when r.idok then st.ido end,
                              'megnevezes', st.megnevezes,
                              'cim', case when r.cimek then st.cim end,
                              'travel_perc', case when r.utvonal then st.travel_perc end,
                              'travel_km', case when r.utvonal then st.travel_km end)
                              order by st.nap, st.sorrend, st.id)
               from public.recce_stops st where st.recce_id = r.id), '[]'::jsonb))
    from r
$$;
revoke execute on function public.recce_share_page(text) from public;
grant execute on function public.recce_share_page(text) to anon, authenticated, service_role;
