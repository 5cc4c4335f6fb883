-- The yearly public-space fee tables: one row per year, area class and purpose (class 0 holds the
-- normal "N" and urgent "U" permit-request fees). One table for every team: any signed-in user
-- reads it; only a team owner inserts or updates, with checked values; nobody deletes.

create table public.public_domain_rates (
  ev integer not null check (ev between 2000 and 2100),
  besorolas integer not null check (besorolas >= 0),
  besorolas_nev text,
  cel text not null check (cel in ('F', 'T', 'P', 'K', 'E', 'N', 'U')),
  dij double precision not null default 0 check (dij >= 0),
  toredek_dij double precision not null default 0 check (toredek_dij >= 0),
  updated_at timestamptz not null default now(),
  id bigint generated always as identity unique,  -- for reads that page through the table
  primary key (ev, besorolas, cel)
);

create function private.owns_a_team() returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.team_members m
                 where m.user_id = auth.uid() and m.szerep = 'owner')
$$;
grant execute on function private.owns_a_team() to authenticated;

alter table public.public_domain_rates enable row level security;
revoke all on public.public_domain_rates from anon;
grant select, insert, update on public.public_domain_rates to authenticated;
grant all on public.public_domain_rates to service_role;

create policy public_domain_rates_read on public.public_domain_rates for select to authenticated
  using (true);
create policy public_domain_rates_insert on public.public_domain_rates for insert to authenticated
  with check (private.owns_a_team());
create policy public_domain_rates_update on public.public_domain_rates for update to authenticated
  using (private.owns_a_team()) with check (private.owns_a_team());
