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

commit;
