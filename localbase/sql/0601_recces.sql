-- Recces and their stops as recce planning reads and writes them: the header columns of a recce
-- (dates, names, pick-up and drop-off, weather, contacts, per-day overrides, fills, the public
-- share link) and the columns of a stop (order, day, time, address, route leg, picture, style,
-- organising state, fixed day and time). Row security stays as it is: a recce follows its team,
-- a stop its recce.

alter table public.recces
  add column datum date,
  add column datum_vege date,
  add column projekt_nev text,
  add column ceg_nev text,
  add column idojaras text,
  add column kontaktok text,
  add column kontakt_lista jsonb,
  add column pickup text,
  add column dropoff text,
  add column pickup_ido text,
  add column dropoff_ido text,
  add column napok jsonb,
  add column day_points jsonb,
  add column day_weather jsonb,
  add column pickup_szin text,
  add column dropoff_szin text,
  add column share_token text,
  add column share_settings jsonb;

create unique index recces_share_token_key on public.recces (share_token);
-- The list of a team's recces, newest days first.
create index recces_team_datum on public.recces (team_id, datum desc nulls last);

alter table public.recce_stops
  add column sorrend integer default 0,
  add column ido text,
  add column megnevezes text,
  add column jelenet text,
  add column cim text,
  add column lat double precision,
  add column lng double precision,
  add column travel_perc double precision,
  add column nap integer default 1,
  add column kep_url text,
  add column travel_km double precision,
  add column visit_perc integer,
  add column travel_manual boolean default false,
  add column iro_sor boolean default false,
  add column szines boolean default true,
  add column szin_hex text,
  add column szervezes text default 'none'
    constraint recce_stops_szervezes_check check (szervezes in ('none', 'doing', 'done')),
  add column fix_nap integer,
  add column fix_ido text;

-- The stops of a recce in the order the plan shows them.
create index recce_stops_recce_order on public.recce_stops (recce_id, nap, sorrend);
