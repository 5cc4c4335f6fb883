-- A team's own public-space fee rows: its edits of the yearly tables, which its reads take before
-- the shared rows of the same year, class and purpose. The shared rows stay as the defaults, and
-- only the service role writes them: a team owner's edit no longer changes every team's budget.

create table public.public_domain_team_rates (
  team_id uuid not null references public.teams (id) on delete cascade,
  ev integer not null check (ev between 2000 and 2100),
  besorolas integer not null check (besorolas >= 0),
  besorolas_nev text,
  cel text not null check (cel in ('F', 'T', 'P', 'K', 'E', 'N', 'U')),
  dij double precision not null default 0 check (dij >= 0),
  toredek_dij double precision not null default 0 check (toredek_dij >= 0),
  updated_at timestamptz not null default now(),
  id bigint generated always as identity unique,  -- for reads that page through the table
  primary key (team_id, ev, besorolas, cel)
);

alter table public.public_domain_team_rates enable row level security;
revoke all on public.public_domain_team_rates from anon;
grant select, insert, update on public.public_domain_team_rates to authenticated;
grant all on public.public_domain_team_rates to service_role;

-- Every member reads the team's rows; the team's owner writes them.
create policy public_domain_team_rates_read on public.public_domain_team_rates for select
  to authenticated using (team_id in (select private.my_team_ids()));
create policy public_domain_team_rates_insert on public.public_domain_team_rates for insert
  to authenticated with check (private.is_team_owner(team_id));
create policy public_domain_team_rates_update on public.public_domain_team_rates for update
  to authenticated using (private.is_team_owner(team_id)) with check (private.is_team_owner(team_id));

drop policy public_domain_rates_insert on public.public_domain_rates;
drop policy public_domain_rates_update on public.public_domain_rates;
revoke insert, update on public.public_domain_rates from authenticated;
