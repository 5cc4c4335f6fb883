-- Bulk inserts send the union of the rows' keys, so a key missing from one row arrives as NULL.
-- The list, JSON, count and flag columns keep their defaults but accept NULL, which the program
-- reads as an empty list, an empty object, 0 or false.
alter table public.locations
  alter column kepek drop not null,
  alter column set_nevek drop not null,
  alter column availability drop not null,
  alter column prep_days drop not null,
  alter column shoot_days drop not null,
  alter column wrap_days drop not null,
  alter column has_base drop not null,
  alter column contract_status drop not null;

alter table public.location_annex
  alter column nev drop not null,
  alter column tipus drop not null,
  alter column contract_status drop not null,
  alter column days drop not null,
  alter column sort_order drop not null;

alter table public.location_rate_card
  alter column egyseg drop not null,
  alter column sorrend drop not null;

alter table public.folders
  alter column nev drop not null,
  alter column tipus drop not null;

alter table public.team_members alter column szerep drop not null;
alter table public.team_invites alter column szerep drop not null;
alter table public.app_errors alter column kezelt drop not null;
