-- The contact lines of a user's profile that the default mail signature reads: job title,
-- phone and company. The row stays the user's own to change (the policy of 0003); updates are
-- granted column by column, so the new columns are granted too.
alter table public.profiles add column if not exists titulus text;
alter table public.profiles add column if not exists telefon text;
alter table public.profiles add column if not exists cegnev text;
grant update (titulus, telefon, cegnev) on public.profiles to authenticated;
