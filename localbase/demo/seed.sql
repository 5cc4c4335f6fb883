-- Demo data for scripts/localbase start --demo: one user, a team it owns, a project and a few
-- locations. Safe to run again: nothing is duplicated. Variables: email, password.
\set ON_ERROR_STOP on

begin;

insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
values (lower(:'email'), extensions.crypt(:'password', extensions.gen_salt('bf')), now(),
        jsonb_build_object('full_name', 'Demó Felhasználó'))
on conflict (email) do update
  set encrypted_password = extensions.crypt(:'password', extensions.gen_salt('bf'));

update public.profiles set teljes_nev = coalesce(teljes_nev, 'Demó Felhasználó'), feltoltes_jog = true
 where id = (select id from auth.users where email = lower(:'email'));

insert into public.teams (id, nev, owner_id)
select '00000000-0000-4000-8000-00000000d001', 'Demó stáb', u.id
  from auth.users u where u.email = lower(:'email')
on conflict (id) do nothing;

insert into public.projects (id, team_id, munkacim, cegnev, cegcim, adoszam, fx_rate, fx_currency,
                             kezdo_datum, veg_datum, created_by)
select '00000000-0000-4000-8000-00000000d101', '00000000-0000-4000-8000-00000000d001',
       'Tavaszi forgatás', 'Kestrova Film Kft.', '1051 Budapest, Nádor utca 12.', '12345678-2-41',
       400, 'EUR', date '2027-04-01', date '2027-06-30', u.id
  from auth.users u where u.email = lower(:'email')
on conflict (id) do nothing;

insert into public.locations (team_id, project_id, created_by, nev, jelleg, hely, pontos_cim, lat,
                              lng, tulajdonos_nev, set_nev, set_nevek)
select '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101', u.id,
       l.nev, l.jelleg, l.hely, l.cim, l.lat, l.lng, l.tulaj, l.setnev, string_to_array(l.setnev, ' / ')
  from auth.users u,
       (values ('Kertész udvar', 'belső udvar', 'Budapest VII.', '1075 Budapest, Kertész utca 24.',
                47.5013, 19.0662, 'Kovács Éva', 'Udvar / Lépcsőház'),
               ('Régi malom', 'ipari épület', 'Szentendre', '2000 Szentendre, Malom utca 3.',
                47.6694, 19.0756, 'Szabó Gergely', 'Malom'),
               ('Széchenyi fürdő', 'fürdő', 'Városliget', '1146 Budapest, Állatkerti krt. 9-11.',
                47.5186, 19.0823, 'Budapest Gyógyfürdői Zrt.', 'Fürdő / Öltöző'),
               ('Balatoni stég', 'tópart', 'Balatonfüred', null, 46.9573, 17.8937, null, 'Stég'),
               ('Gödöllői kastély', 'kastély', 'Gödöllő', '2100 Gödöllő, Grassalkovich-kastély 5852/1 hrsz.',
                47.5960, 19.3550, 'Gödöllői Királyi Kastély Nonprofit Kft.', 'Díszterem / Park'))
         as l(nev, jelleg, hely, cim, lat, lng, tulaj, setnev)
 where u.email = lower(:'email')
   and not exists (select 1 from public.locations x
                    where x.team_id = '00000000-0000-4000-8000-00000000d001' and x.nev = l.nev);

insert into public.location_status (location_id, status)
select id, 'yes' from public.locations
 where team_id = '00000000-0000-4000-8000-00000000d001' and nev = 'Kertész udvar'
on conflict (location_id) do nothing;

-- The pool's folder tree (two levels), more locations, locations filed in folders, and a
-- status of every kind (one location keeps none).
insert into public.folders (id, nev, tipus, parent_id, team_id, project_id)
values ('00000000-0000-4000-8000-00000000f001', 'Budapest', 'sajat', null,
        '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101'),
       ('00000000-0000-4000-8000-00000000f002', 'Belváros', 'sajat',
        '00000000-0000-4000-8000-00000000f001',
        '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101'),
       ('00000000-0000-4000-8000-00000000f003', 'Fürdők', 'sajat',
        '00000000-0000-4000-8000-00000000f001',
        '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101'),
       ('00000000-0000-4000-8000-00000000f004', 'Vidék', 'sajat', null,
        '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101')
on conflict (id) do nothing;

insert into public.locations (team_id, project_id, created_by, nev, kodnev, jelleg, hely,
                              pontos_cim, set_nev, set_nevek)
select '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101', u.id,
       l.nev, l.kodnev, l.jelleg, l.hely, l.cim, l.setnev, string_to_array(l.setnev, ' / ')
  from auth.users u,
       (values ('Gozsdu-udvar', null, 'átjáróház', 'Budapest VII.',
                '1075 Budapest, Király utca 13.', 'Átjáró'),
               ('Vígszínház', 'SZÍNHÁZ', 'színház', 'Budapest XIII.',
                '1137 Budapest, Szent István krt. 14.', 'Nézőtér / Színpad'),
               ('Rudas fürdő', null, 'fürdő', 'Budapest I.', '1013 Budapest, Döbrentei tér 9.',
                'Medence'),
               ('Tokaji pince', null, 'borpince', 'Tokaj', null, 'Pince'),
               ('Pécsi vasútállomás', 'PÁLYAUDVAR', 'vasútállomás', 'Pécs',
                '7630 Pécs, Indóház tér 1.', 'Peron / Váróterem'))
         as l(nev, kodnev, jelleg, hely, cim, setnev)
 where u.email = lower(:'email')
   and not exists (select 1 from public.locations x
                    where x.team_id = '00000000-0000-4000-8000-00000000d001' and x.nev = l.nev);

update public.locations l
   set folder_id = f.folder::uuid
  from (values ('Kertész udvar', '00000000-0000-4000-8000-00000000f002'),
               ('Gozsdu-udvar', '00000000-0000-4000-8000-00000000f002'),
               ('Széchenyi fürdő', '00000000-0000-4000-8000-00000000f003'),
               ('Rudas fürdő', '00000000-0000-4000-8000-00000000f003'),
               ('Vígszínház', '00000000-0000-4000-8000-00000000f001'),
               ('Régi malom', '00000000-0000-4000-8000-00000000f004'),
               ('Tokaji pince', '00000000-0000-4000-8000-00000000f004'))
         as f(nev, folder)
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = f.nev
   and l.folder_id is null;

insert into public.location_status (location_id, status, custom_label, custom_color)
select l.id, s.status, s.label, s.color
  from public.locations l
  join (values ('Régi malom', 'maybe', null, null),
               ('Balatoni stég', 'no', null, null),
               ('Széchenyi fürdő', 'other', 'Engedélyre vár', '#7E57C2'),
               ('Gozsdu-udvar', 'yes', null, null),
               ('Vígszínház', 'maybe', null, null),
               ('Rudas fürdő', 'other', 'Tulajdonos gondolkodik', null),
               ('Pécsi vasútállomás', 'no', null, null))
         as s(nev, status, label, color) on s.nev = l.nev
 where l.team_id = '00000000-0000-4000-8000-00000000d001'
on conflict (location_id) do nothing;

-- A two-day recce of the demo project with stops at demo locations and a coffee break.
insert into public.recces (team_id, project_id, created_by, nev, datum, datum_vege, napok,
                           projekt_nev, ceg_nev, pickup, dropoff, pickup_ido, dropoff_ido)
select '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101', u.id,
       'Budapest és környéke', date '2027-04-12', date '2027-04-13',
       '["2027-04-12", "2027-04-13"]', 'Tavaszi forgatás', 'Kestrova Film Kft.',
       '1051 Budapest, Nádor utca 12.', '1051 Budapest, Nádor utca 12.', '8:00', '17:00'
  from auth.users u
 where u.email = lower(:'email')
   and not exists (select 1 from public.recces r
                    where r.team_id = '00000000-0000-4000-8000-00000000d001'
                      and r.nev = 'Budapest és környéke');

insert into public.recce_stops (recce_id, location_id, megnevezes, jelenet, cim, lat, lng, nap,
                                sorrend, ido)
select r.id, l.id, coalesce(l.nev, s.nev), l.set_nev, coalesce(l.pontos_cim, l.hely),
       coalesce(l.lat, s.lat), coalesce(l.lng, s.lng), s.nap, s.sorrend, s.ido
  from public.recces r
  cross join (values (1, 0, 'Kertész udvar', '8:30-9:15', null::double precision, null::double precision),
                     (1, 1, 'Széchenyi fürdő', '9:35-10:20', null, null),
                     (1, 2, 'Kávészünet', '10:30-10:50', 47.5150, 19.0770),
                     (2, 0, 'Régi malom', '8:45-9:30', null, null),
                     (2, 1, 'Gödöllői kastély', '10:30-11:15', null, null))
         as s(nap, sorrend, nev, ido, lat, lng)
  left join public.locations l
    on l.team_id = r.team_id and l.nev = s.nev
 where r.team_id = '00000000-0000-4000-8000-00000000d001' and r.nev = 'Budapest és környéke'
   and not exists (select 1 from public.recce_stops x where x.recce_id = r.id);

-- The project map: two layers of the demo project with pins, a line and an area near the demo
-- locations, and annex places of two locations, with and without coordinates.
insert into public.map_layers (project_id, created_by, nev, szin, sorrend)
select '00000000-0000-4000-8000-00000000d101', u.id, l.nev, l.szin, l.sorrend
  from auth.users u,
       (values ('Forgatási helyszínek', '#1E88E5', 2), ('Logisztika', '#43A047', 1))
         as l(nev, szin, sorrend)
 where u.email = lower(:'email')
   and not exists (select 1 from public.map_layers x
                    where x.project_id = '00000000-0000-4000-8000-00000000d101' and x.nev = l.nev);

insert into public.map_features (project_id, created_by, layer_id, tipus, nev, leiras, szin, ikon,
                                 coords)
select ly.project_id, ly.created_by, ly.id, f.tipus, f.nev, f.leiras, f.szin, f.ikon, f.coords::jsonb
  from public.map_layers ly
  join (values ('Forgatási helyszínek', 'pin', 'Kameraállás', 'daruval', null, 'videocam',
                '[[47.5020, 19.0650]]'),
               ('Forgatási helyszínek', 'polygon', 'Lezárt terület', '', null, null,
                '[[47.5035, 19.0630], [47.5040, 19.0690], [47.4995, 19.0700], [47.4990, 19.0640]]'),
               ('Logisztika', 'pin', 'Stábparkoló', '', null, 'parking', '[[47.5052, 19.0712]]'),
               ('Logisztika', 'pin', 'Catering', '', '#FB8C00', 'food', '[[47.5172, 19.0790]]'),
               ('Logisztika', 'line', 'Kamionút', 'csak éjjel', null, null,
                '[[47.5052, 19.0712], [47.5100, 19.0750], [47.5172, 19.0790], [47.5186, 19.0823]]'))
         as f(layer, tipus, nev, leiras, szin, ikon, coords) on f.layer = ly.nev
 where ly.project_id = '00000000-0000-4000-8000-00000000d101'
   and not exists (select 1 from public.map_features x
                    where x.project_id = ly.project_id and x.nev = f.nev);

insert into public.location_annex (location_id, project_id, team_id, nev, tipus, cim, lat, lng,
                                   sort_order)
select l.id, l.project_id, l.team_id, a.nev, a.tipus, a.cim, a.lat, a.lng, a.pos
  from public.locations l
  join (values ('Kertész udvar', 'Unit base', 'unit_base', '1075 Budapest, Kertész utca 30.',
                47.5030, 19.0668, 0),
               ('Kertész udvar', 'Stábparkoló', 'parking', '1077 Budapest, Wesselényi utca 40.',
                47.5008, 19.0690, 1),
               ('Széchenyi fürdő', 'Catering', 'catering', 'Budapest, Kós Károly sétány',
                null, null, 0),
               ('Széchenyi fürdő', 'Tech base', 'tech_base', null, 47.5200, 19.0850, 1))
         as a(loc, nev, tipus, cim, lat, lng, pos) on a.loc = l.nev
 where l.team_id = '00000000-0000-4000-8000-00000000d001'
   and not exists (select 1 from public.location_annex x
                    where x.location_id = l.id and x.nev = a.nev);

insert into public.map_annex_state (project_id, annex_id, lathato, layer_id)
select '00000000-0000-4000-8000-00000000d101', a.id, true, ly.id
  from public.location_annex a
  join public.locations l on l.id = a.location_id
  join public.map_layers ly on ly.project_id = '00000000-0000-4000-8000-00000000d101'
                           and ly.nev = 'Logisztika'
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and a.nev = 'Stábparkoló'
on conflict (project_id, annex_id) do nothing;

-- Shoot dates and availability, so that the pool's workbook export fills every sheet.
update public.locations l
   set shoot_start = d.start, prep_days = d.prep, shoot_days = d.shoot, wrap_days = d.wrap,
       hold_napok = d.holds, availability = d.avail
  from (values ('Kertész udvar', date '2027-04-12', 2, 3, 1, array['2027-04-15'],
                '[{"from":"2027-04-01","to":"2027-04-30","status":"ok","note":"hétköznap"}]'::jsonb),
               ('Régi malom', date '2027-05-03', 1, 2, 0, null,
                '[{"from":"2027-04-20","to":"2027-05-10","status":"maybe"},{"from":"2027-05-06","to":"2027-05-08","status":"no","note":"rendezvény"}]'::jsonb),
               ('Gödöllői kastély', date '2027-06-07', 3, 4, 1, array['2027-06-11','2027-06-12'],
                '[{"from":"2027-06-01","to":"2027-06-20","status":"ok"}]'::jsonb))
         as d(nev, start, prep, shoot, wrap, holds, avail)
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = d.nev
   and l.shoot_start is null;

-- Cover photos: the seed script stores the files of localbase/demo/photos in the public bucket
-- under "demo/" (photo_base is that folder's public address); every address named here is one of
-- those files. Addresses of an earlier seed (another port) are renewed.
update public.locations l
   set kep_url = :'photo_base' || p.photo, kep_url_sm = :'photo_base' || p.small
  from (values ('Kertész udvar', 'kertesz_udvar.jpg', 'kertesz_udvar_sm.jpg'),
               ('Régi malom', 'regi_malom.jpg', 'regi_malom_sm.jpg'),
               ('Széchenyi fürdő', 'szechenyi_furdo.jpg', 'szechenyi_furdo_sm.jpg'),
               ('Vígszínház', 'vigszinhaz.jpg', 'vigszinhaz_sm.jpg'),
               ('Gödöllői kastély', 'godolloi_kastely.jpg', null),
               ('Tokaji pince', 'tokaji_pince.png', null),
               ('Balatoni stég', 'balatoni_steg.jpg', 'balatoni_steg_sm.jpg'))
         as p(nev, photo, small)
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = p.nev
   and (l.kep_url is null or l.kep_url like '%/storage/v1/object/public/public/demo/%');

-- Rate cards of three pool locations: prep and shoot fees per day, which a location budget
-- sheet added from the pool is priced from.
insert into public.location_rate_card (location_id, nev, egyseg, ar, sorrend)
select l.id, f.nev, 'day', f.ar, f.sor
  from public.locations l
  join (values ('Kertész udvar', 'prep', 150000, 0), ('Kertész udvar', 'shoot', 350000, 1),
               ('Régi malom', 'prep', 120000, 0), ('Régi malom', 'shoot', 280000, 1),
               ('Gödöllői kastély', 'prep', 200000, 0), ('Gödöllői kastély', 'shoot', 520000, 1))
         as f(locnev, nev, ar, sor)
    on l.nev = f.locnev
 where l.team_id = '00000000-0000-4000-8000-00000000d001'
   and not exists (select 1 from public.location_rate_card r
                    where r.location_id = l.id and r.nev = f.nev);

-- The public-space fee table of one year: five area classes of every purpose (forints per
-- square metre and day; the partial-day fee is half, rounded) and the two permit-request fees.
insert into public.public_domain_rates (ev, besorolas, besorolas_nev, cel, dij, toredek_dij)
select 2026, c.b, c.nev, p.cel, round(c.alap * p.szorzo), round(round(c.alap * p.szorzo) / 2)
  from (values (1, 'Világörökség', 600), (2, 'Bp. turisztikai', 450), (3, 'Bp. egyéb', 300),
               (4, 'Város turiszt.', 250), (5, 'Város egyéb', 150)) as c(b, nev, alap),
       (values ('F', 1.0), ('T', 0.5), ('P', 0.4), ('K', 0.3), ('E', 0.8)) as p(cel, szorzo)
on conflict (ev, besorolas, cel) do nothing;
insert into public.public_domain_rates (ev, besorolas, besorolas_nev, cel, dij, toredek_dij)
values (2026, 0, 'Public domain request', 'N', 50000, 50000),
       (2026, 0, 'Public domain request', 'U', 130000, 130000)
on conflict (ev, besorolas, cel) do nothing;

-- The demo project's budget: a main draft of each module; location lines on two location sheets,
-- a free sheet "TRAIN RENTAL" and the general sheet; two extra lines of the top sheet; a security
-- schedule place with guard lines and a fee; three crew rows.
insert into public.budget_versions (project_id, team_id, module, status, fo, nev, version_major)
select '00000000-0000-4000-8000-00000000d101', '00000000-0000-4000-8000-00000000d001', m, 'draft',
       true, 'V1', 0
  from unnest(array['loc', 'secu', 'team', 'top']) as m
 where not exists (select 1 from public.budget_versions v
                    where v.project_id = '00000000-0000-4000-8000-00000000d101'
                      and v.module = m and v.status = 'draft' and v.fo);

insert into public.budget_items (project_id, draft_id, location_id, lap_nev, lap_sorrend,
                                 tetel_sorrend, megnevezes, kategoria, mennyiseg, egyseg, szorzo,
                                 egysegar, osszeg, deviza)
select '00000000-0000-4000-8000-00000000d101', d.id, l.id, b.lap, b.lapsor, b.tetelsor, b.nev,
       b.kat, b.menny, b.egys, 1, b.ar, b.menny * b.ar, 'HUF'
  from (select id from public.budget_versions
         where project_id = '00000000-0000-4000-8000-00000000d101' and module = 'loc'
           and status = 'draft' and fo limit 1) d,
       (values ('Kertész udvar', null, 0, 0, 'Forgatási nap', 'rental', 3, 'days', 350000),
               ('Kertész udvar', null, 0, 10, 'Előkészítő nap', 'rental', 1, 'days', 150000),
               ('Kertész udvar', null, 0, 20, 'Stábparkoló a Dob utcában', 'crew_parking', 3, 'days', 42000),
               ('Régi malom', null, 10, 0, 'Forgatási nap', 'rental', 2, 'days', 280000),
               ('Régi malom', null, 10, 10, 'Áramfelvétel', 'additional', 1, 'flat', 60000),
               (null, 'TRAIN RENTAL', 20, 0, 'Nosztalgiavonat bérlet', 'rental', 1, 'days', 1200000),
               (null, 'TRAIN RENTAL', 20, 10, 'Pályahasználati díj', 'additional', 1, 'flat', 180000),
               (null, null, 30, 0, 'Helyszínelő autó üzemanyag', 'additional', 1, 'flat', 85000))
         as b(locnev, lap, lapsor, tetelsor, nev, kat, menny, egys, ar)
  left join public.locations l
    on l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = b.locnev
 where not exists (select 1 from public.budget_items x where x.draft_id = d.id);

insert into public.budget_extras (project_id, draft_id, megnevezes, osszeg)
select '00000000-0000-4000-8000-00000000d101', d.id, e.nev, e.osszeg
  from (select id from public.budget_versions
         where project_id = '00000000-0000-4000-8000-00000000d101' and module = 'top'
           and status = 'draft' and fo limit 1) d,
       (values ('Takarítás a forgatás után', 120000), ('Váratlan költségek', 250000))
         as e(nev, osszeg)
 where not exists (select 1 from public.budget_extras x where x.draft_id = d.id);

insert into public.security_locations (project_id, draft_id, location_id, shoot_start, prep_days,
                                       shoot_days, wrap_days)
select '00000000-0000-4000-8000-00000000d101', d.id, l.id, date '2027-04-12', 1, 3, 1
  from (select id from public.budget_versions
         where project_id = '00000000-0000-4000-8000-00000000d101' and module = 'secu'
           and status = 'draft' and fo limit 1) d,
       public.locations l
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = 'Kertész udvar'
   and not exists (select 1 from public.security_locations x where x.draft_id = d.id);

insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok)
select x.id, g.typ, g.rate, g.days::jsonb
  from public.security_locations x
  join public.budget_versions d on d.id = x.draft_id and d.module = 'secu' and d.fo
       and d.project_id = '00000000-0000-4000-8000-00000000d101',
       (values ('day', 45600, '{"2027-04-12": 2, "2027-04-13": 2, "2027-04-14": 2}'),
               ('night', 45600, '{"2027-04-12": 1, "2027-04-13": 1}'))
         as g(typ, rate, days)
 where not exists (select 1 from public.security_lines s where s.sec_location_id = x.id);

-- The pool location of that place has a unit base annex "Fő bázis" over three days and a
-- catering annex, whose days the security tab fills into the place's base and day lines.
insert into public.location_annex (location_id, project_id, team_id, nev, tipus, shoot_start, days,
                                   sort_order)
select l.id, '00000000-0000-4000-8000-00000000d101', l.team_id, a.nev, a.tipus, a.start, a.days,
       a.sor
  from public.locations l,
       (values ('Fő bázis', 'unit_base', date '2027-04-18', 3, 0),
               ('Catering sátor', 'catering', date '2027-04-20', 1, 1)) as a(nev, tipus, start, days, sor)
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = 'Régi malom'
   and not exists (select 1 from public.location_annex x where x.location_id = l.id and x.nev = a.nev);

-- A second security place with a base: its day, night and base lines hold counts.
insert into public.security_locations (project_id, draft_id, location_id, shoot_start, prep_days,
                                       shoot_days, wrap_days, has_base, base_nev)
select '00000000-0000-4000-8000-00000000d101', d.id, l.id, date '2027-04-19', 2, 2, 1, true,
       'Fő bázis'
  from (select id from public.budget_versions
         where project_id = '00000000-0000-4000-8000-00000000d101' and module = 'secu'
           and status = 'draft' and fo limit 1) d,
       public.locations l
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = 'Régi malom'
   and not exists (select 1 from public.security_locations x
                    where x.draft_id = d.id and x.location_id = l.id);

insert into public.security_lines (sec_location_id, guard_type, muszakdij, napszamok)
select x.id, g.typ, g.rate, g.days::jsonb
  from public.security_locations x
  join public.budget_versions d on d.id = x.draft_id and d.module = 'secu' and d.fo
       and d.project_id = '00000000-0000-4000-8000-00000000d101'
  join public.locations l on l.id = x.location_id and l.nev = 'Régi malom',
       (values ('base', 91200, '{"2027-04-17": 1, "2027-04-18": 1, "2027-04-19": 1, "2027-04-20": 1, "2027-04-21": 1}'),
               ('day', 45600, '{"2027-04-19": 2, "2027-04-20": 2}'),
               ('night', 45600, '{"2027-04-19": 1, "2027-04-20": 1, "2027-04-21": 1}'))
         as g(typ, rate, days)
 where not exists (select 1 from public.security_lines s where s.sec_location_id = x.id);

insert into public.security_fees (project_id, draft_id, nev, unit, qty, rate)
select '00000000-0000-4000-8000-00000000d101', d.id, 'Adminisztráció', 'weeks', 2, 35000
  from public.budget_versions d
 where d.project_id = '00000000-0000-4000-8000-00000000d101' and d.module = 'secu' and d.fo
   and not exists (select 1 from public.security_fees f where f.draft_id = d.id);

-- Two paid security weeks: one of the plan (the week of 2027-04-12) and one outside it.
insert into public.security_settlements (project_id, week_start, osszeg)
values ('00000000-0000-4000-8000-00000000d101', date '2027-04-12', 250000),
       ('00000000-0000-4000-8000-00000000d101', date '2027-03-01', 40000)
on conflict (project_id, week_start) do nothing;

insert into public.budget_team (project_id, draft_id, nev, pozicio, napidij, napszamok, is_active,
                                atalany, sort_order)
select '00000000-0000-4000-8000-00000000d101', d.id, t.nev, t.poz, t.napidij, t.napok::jsonb,
       t.aktiv, t.atalany, t.sor
  from public.budget_versions d,
       (values ('Nagy Péter', 'Location manager', 65000,
                '{"2027-04-11": 1, "2027-04-12": 1, "2027-04-13": 1, "2027-04-14": 1}', true, null, 0),
               ('Tóth Réka', 'Location assistant', 38000,
                '{"2027-04-12": 1, "2027-04-13": 1, "2027-04-14": 1}', true, null, 10),
               ('', 'Kisbusz bérlet', 0, '{}', true, 210000, 20),
               ('Szabó Gergő', 'Driver', 30000, '{"2027-04-12": 1}', false, null, 30))
         as t(nev, poz, napidij, napok, aktiv, atalany, sor)
 where d.project_id = '00000000-0000-4000-8000-00000000d101' and d.module = 'team' and d.fo
   and not exists (select 1 from public.budget_team x where x.draft_id = d.id);

insert into public.budget_phases (project_id, draft_id, nev, tipus, start_date, days)
select '00000000-0000-4000-8000-00000000d101', d.id, ph.nev, ph.tipus, ph.kezd::date, ph.napok
  from public.budget_versions d,
       (values ('Előkészítés', 'prep', '2027-04-07', 5), ('Forgatás', 'shoot', '2027-04-12', 3),
               ('Bontás', 'wrap', '2027-04-15', 1))
         as ph(nev, tipus, kezd, napok)
 where d.project_id = '00000000-0000-4000-8000-00000000d101' and d.module = 'team' and d.fo
   and not exists (select 1 from public.budget_phases x where x.draft_id = d.id);

-- A team member without a crew row, offered to the crew plan by the Team tab.
insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
values ('kiss.anna@kestrova.local', extensions.crypt(gen_random_uuid()::text, extensions.gen_salt('bf')),
        now(), jsonb_build_object('full_name', 'Kiss Anna'))
on conflict (email) do nothing;
update public.profiles set teljes_nev = coalesce(teljes_nev, 'Kiss Anna')
 where id = (select id from auth.users where email = 'kiss.anna@kestrova.local');
insert into public.team_members (team_id, user_id, szerep, pozicio)
select '00000000-0000-4000-8000-00000000d001', u.id, 'member', 'Location scout'
  from auth.users u where u.email = 'kiss.anna@kestrova.local'
on conflict (team_id, user_id) do nothing;

-- The demo user's crew row and its worked days.
update public.budget_team t set user_id = u.id
  from auth.users u
 where u.email = lower(:'email') and t.nev = 'Nagy Péter' and t.user_id is null
   and t.project_id = '00000000-0000-4000-8000-00000000d101';
insert into public.timesheet_entries (project_id, member_id, datum, dolgozott, tulora, km)
select t.project_id, t.id, w.datum::date, true, w.tulora, w.km
  from public.budget_team t
  join auth.users u on u.id = t.user_id and u.email = lower(:'email'),
       (values ('2027-04-11', 1, 40), ('2027-04-12', 2, 0), ('2027-04-13', 0, 25)) as w(datum, tulora, km)
 where t.project_id = '00000000-0000-4000-8000-00000000d101'
on conflict (member_id, datum) do nothing;

-- Crew invoices of the demo crew, one in each status.
insert into public.timesheet_invoices (project_id, member_id, datum, osszeg, szamlaszam, allapot, megjegyzes)
select t.project_id, t.id, i.datum::date, i.osszeg, i.szam, i.allapot, i.megj
  from public.budget_team t,
       (values ('Nagy Péter', '2027-04-12', 65000, 'KVO-2027/01', 'kifizetve', null),
               ('Nagy Péter', '2027-04-14', 70000, 'KVO-2027/02', 'jovahagyva', null),
               ('Tóth Réka', '2027-04-13', 38000, 'TR-001', 'beadva', 'Első hét'),
               ('Tóth Réka', '2027-04-14', 12000, 'TR-002', 'elutasitva', 'Hibás összeg'))
         as i(nev, datum, osszeg, szam, allapot, megj)
 where t.project_id = '00000000-0000-4000-8000-00000000d101' and t.nev = i.nev
   and not exists (select 1 from public.timesheet_invoices x where x.member_id = t.id);

-- The petty cash ledger of the demo project: the settlement header, two advances, two handovers
-- and receipts on the main location draft (one only expected, one without a date).
insert into public.petty_header (project_id, nev, datum, athozat, sorszam, jovahagyo)
values ('00000000-0000-4000-8000-00000000d101', 'Nagy Péter', date '2027-04-16', 25000, 3,
        'Kovács Judit')
on conflict (project_id) do nothing;

insert into public.petty_advances (project_id, honnan, mikor, osszeg)
select '00000000-0000-4000-8000-00000000d101', a.honnan, a.mikor::date, a.osszeg
  from (values ('Gyártásvezető', '2027-04-08', 300000), ('Produkció', '2027-04-13', 150000))
         as a(honnan, mikor, osszeg)
 where not exists (select 1 from public.petty_advances x
                    where x.project_id = '00000000-0000-4000-8000-00000000d101');

insert into public.petty_handovers (project_id, szemely, kitol, datum, osszeg, megjegyzes)
select '00000000-0000-4000-8000-00000000d101', h.szemely, h.kitol, h.datum::date, h.osszeg, h.megj
  from (values ('Tóth Réka', '', '2027-04-11', 40000, 'Parkolásra és kávéra'),
               ('Tóth Réka', 'Produkció', '2027-04-12', 20000, 'Taxi a forgatásra'))
         as h(szemely, kitol, datum, osszeg, megj)
 where not exists (select 1 from public.petty_handovers x
                    where x.project_id = '00000000-0000-4000-8000-00000000d101');

insert into public.budget_items (project_id, draft_id, lap_nev, lap_sorrend, tetel_sorrend,
                                 megnevezes, kategoria, mennyiseg, egyseg, szorzo, egysegar,
                                 osszeg, deviza, petty, petty_elado, petty_szamlaszam, petty_datum,
                                 petty_netto, petty_szemely, petty_elkoltve)
select '00000000-0000-4000-8000-00000000d101', d.id, null, 30, r.sor, r.nev, 'other', 1, 'pc', 1,
       r.ar, r.ar, 'HUF', true, r.elado, r.szam, r.datum::date, r.netto, r.szemely, r.elkoltve
  from (select id from public.budget_versions
         where project_id = '00000000-0000-4000-8000-00000000d101' and module = 'loc'
           and status = 'draft' and fo limit 1) d,
       (values (100, 'Ragasztószalag és kábelkötegelő', 'OBI', 'OBI-55120', '2027-04-11', 9800, 7717, null, null),
               (110, 'Parkolójegy, Dob utca', 'Budapest Parkolás', 'P-2231', '2027-04-12', 6400, null, 'Tóth Réka', null),
               (120, 'Kávé és pogácsa a stábnak', 'Fornetti', null, '2027-04-14', 12500, null, 'Tóth Réka', false),
               (130, 'Taxi a malomhoz', 'Főtaxi', null, null, 8200, null, null, null))
         as r(sor, nev, elado, szam, datum, ar, netto, szemely, elkoltve)
 where not exists (select 1 from public.budget_items x where x.draft_id = d.id and x.petty);

-- A crew member who signs in with the demo password and may open only the petty cash part of
-- the budget: the restricted petty cash view, bound to the crew row "Tóth Réka".
insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
values ('toth.reka@kestrova.local', extensions.crypt(:'password', extensions.gen_salt('bf')),
        now(), jsonb_build_object('full_name', 'Tóth Réka'))
on conflict (email) do nothing;
update public.profiles set teljes_nev = coalesce(teljes_nev, 'Tóth Réka')
 where id = (select id from auth.users where email = 'toth.reka@kestrova.local');
insert into public.team_members (team_id, user_id, szerep, pozicio, jogok)
select '00000000-0000-4000-8000-00000000d001', u.id, 'member', 'Location assistant',
       array['pool', 'budget_petty']
  from auth.users u where u.email = 'toth.reka@kestrova.local'
on conflict (team_id, user_id) do nothing;
update public.budget_team t set user_id = u.id
  from auth.users u
 where u.email = 'toth.reka@kestrova.local' and t.nev = 'Tóth Réka' and t.user_id is null
   and t.project_id = '00000000-0000-4000-8000-00000000d101';

-- To-dos of the demo project in all three statuses and two categories, with subtasks and
-- priorities; the call to-do of the Széchenyi fürdő stop is linked to it (the stop is "doing").
insert into public.todos (team_id, project_id, created_by, assigned_to, cim, leiras, kontakt, ido,
                          datum, status, kategoria, prioritas, sorrend, reszfeladatok, recce_id,
                          location_id)
select '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101', u.id,
       case t.kie when 'en' then u.id when 'anna' then a.id end,
       t.cim, t.leiras, t.kontakt, t.ido, t.datum::date, t.status, t.kategoria, t.prioritas,
       t.sorrend, t.resz::jsonb,
       case when t.hely is not null then r.id end,
       case when t.hely is not null then l.id end
  from auth.users u
  left join auth.users a on a.email = 'kiss.anna@kestrova.local'
  left join public.recces r on r.team_id = '00000000-0000-4000-8000-00000000d001'
                           and r.nev = 'Budapest és környéke'
  cross join (values
    ('Lebeszélni: Széchenyi fürdő', 'Fürdőigazgatóság', '+36 1 363 3210', '9:35-10:20',
     '2027-04-12', 'doing', 'hivas', 'surgos', 1, 'en', '[]', 'Széchenyi fürdő'),
    ('Engedély a Gozsdu-udvarra', 'Kerületi önkormányzat, közterület-foglalás', null, null,
     '2027-04-09', 'open', null, 'surgos', 2, 'en',
     '[{"s": "Kérelem kitöltése", "k": true}, {"s": "Helyszínrajz csatolása", "k": false}, {"s": "Díj befizetése", "k": false}]',
     null),
    ('Parkolás a stábnak a malomnál', null, 'Kovács Béla', '7:30', '2027-04-13', 'open', null,
     'normal', 3, 'anna', '[]', null),
    ('Tulajdonosi szerződés aláírva: Régi malom', null, null, null, '2027-04-08', 'done', null,
     null, 4, 'en', '[{"s": "Aláírt példány szkennelve", "k": true}]', null),
    ('Fotók a Vígszínház hátsó bejáratáról', null, null, null, null, 'open', null, 'rarer', 5,
     'senki', '[]', null),
    ('Reccézés: Budapest és környéke — 1. nap', null, null, null, '2027-04-12', 'open', 'recce',
     null, 0, 'en', '[]', null))
    as t(cim, leiras, kontakt, ido, datum, status, kategoria, prioritas, sorrend, kie, resz, hely)
  left join public.locations l on l.team_id = '00000000-0000-4000-8000-00000000d001'
                              and l.nev = t.hely
 where u.email = lower(:'email')
   and not exists (select 1 from public.todos x
                    where x.team_id = '00000000-0000-4000-8000-00000000d001'
                      and x.project_id = '00000000-0000-4000-8000-00000000d101');
-- Notes of the demo project: the demo user's own (one pinned), and one that Anna shared.
insert into public.notes (team_id, project_id, owner_id, title, body, pinned, megosztott, updated_at)
select '00000000-0000-4000-8000-00000000d001', '00000000-0000-4000-8000-00000000d101',
       case n.kie when 'en' then u.id else a.id end, '', n.body, n.pinned, n.megosztott,
       now() - n.kor::interval
  from auth.users u
  left join auth.users a on a.email = 'kiss.anna@kestrova.local'
  cross join (values
    ('Parkolás a malomnál' || chr(10) || 'A hátsó udvarban 6 autó fér el, a kapukódot Béla küldi.',
     true, false, 'en', '2 hours'),
    ('Áramvételi pontok' || chr(10) || 'Színház: 3 fázis a színpad mögött. Fürdő: csak 230 V.',
     false, false, 'en', '3 days'),
    ('Kérdések a tulajdonosnak' || chr(10) || 'Hétvégi forgatás? Drón engedély a kertre?',
     false, false, 'en', '40 days'),
    ('Catering' || chr(10) || 'Reggeli 6:30-ra a bázison, vegetáriánus menü is kell.',
     false, true, 'anna', '1 day'))
    as n(body, pinned, megosztott, kie, kor)
 where u.email = lower(:'email')
   and not exists (select 1 from public.notes x
                    where x.team_id = '00000000-0000-4000-8000-00000000d001');
update public.recce_stops s set szervezes = 'doing'
  from public.recces r, public.locations l
 where s.recce_id = r.id and s.location_id = l.id and l.nev = 'Széchenyi fürdő'
   and r.team_id = '00000000-0000-4000-8000-00000000d001' and r.nev = 'Budapest és környéke'
   and s.szervezes = 'none';

-- Three more crew members, who sign in with a password of their own (the composer suggests them),
-- and owner contacts of the demo locations with addresses beside phone numbers.
insert into auth.users (email, encrypted_password, email_confirmed_at, raw_user_meta_data)
select c.email, extensions.crypt(gen_random_uuid()::text, extensions.gen_salt('bf')), now(),
       jsonb_build_object('full_name', c.nev)
  from (values ('nagy.bence@kestrova.local', 'Nagy Bence'),
               ('farkas.lilla@kestrova.local', 'Farkas Lilla'),
               ('balogh.marton@kestrova.local', 'Balogh Márton')) as c(email, nev)
on conflict (email) do nothing;
update public.profiles p set teljes_nev = coalesce(p.teljes_nev, u.raw_user_meta_data ->> 'full_name')
  from auth.users u
 where u.id = p.id and u.email in ('nagy.bence@kestrova.local', 'farkas.lilla@kestrova.local',
                                   'balogh.marton@kestrova.local');
insert into public.team_members (team_id, user_id, szerep, pozicio)
select '00000000-0000-4000-8000-00000000d001', u.id, 'member', c.pozicio
  from auth.users u
  join (values ('nagy.bence@kestrova.local', 'Unit manager'),
               ('farkas.lilla@kestrova.local', 'Location scout'),
               ('balogh.marton@kestrova.local', 'Location assistant')) as c(email, pozicio)
    on c.email = u.email
on conflict (team_id, user_id) do nothing;
update public.locations l set tulajdonos_kontakt = c.kontakt
  from (values ('Kertész udvar', '+36 30 123 4567, kovacs.eva@kertesz-udvar.hu'),
               ('Régi malom', 'Szabó Gergely: +36 20 555 0101; gergely@regimalom.hu; iroda@regimalom.hu'),
               ('Széchenyi fürdő', 'forgatas@furdo.example.hu (sajtóosztály), +36 1 363 3210'),
               ('Balatoni stég', 'stegbérlés: steg@balaton.example.hu'))
         as c(nev, kontakt)
 where l.team_id = '00000000-0000-4000-8000-00000000d001' and l.nev = c.nev
   and l.tulajdonos_kontakt is null;

commit;
