-- The profile tab's fields: personal, work and billing data and the account's role, on the
-- caller's own row only. The tab saves with an upsert, so a user without a row gets one: the
-- insert is granted on the same columns, for the caller's own id.
alter table public.profiles
  add column if not exists telefon text,
  add column if not exists cegnev text,
  add column if not exists titulus text,
  add column if not exists szerep text,
  add column if not exists default_position text,
  add column if not exists default_daily_rate numeric,
  add column if not exists cim text,
  add column if not exists adoszam text,
  add column if not exists bankszamla text,
  add column if not exists app_settings jsonb;

-- The role is set by the backend's operators, never by the user: it is not granted. The id may
-- be "updated" only to itself (the upsert sets every sent column; the policy keeps it own).
grant update (id, telefon, cegnev, titulus, default_position, default_daily_rate, cim, adoszam,
              bankszamla) on public.profiles to authenticated;
grant insert (id, teljes_nev, telefon, cegnev, titulus, default_position, default_daily_rate,
              cim, adoszam, bankszamla, app_settings, updated_at) on public.profiles to authenticated;

drop policy if exists profiles_insert on public.profiles;
create policy profiles_insert on public.profiles for insert to authenticated
  with check (id = auth.uid());
