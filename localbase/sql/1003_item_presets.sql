-- The catalogue of names for additional cost lines, per team: members read, add and delete
-- their own team's entries only.

create table public.item_presets (
  id bigint generated always as identity primary key,
  team_id uuid not null references public.teams (id) on delete cascade,
  kategoria text not null default 'additional',
  nev text not null,
  sorrend integer not null default 0,
  created_at timestamptz not null default now(),
  unique (team_id, kategoria, nev)
);

alter table public.item_presets enable row level security;
revoke all on public.item_presets from anon;
grant select, insert, update, delete on public.item_presets to authenticated;
grant all on public.item_presets to service_role;

create policy item_presets_all on public.item_presets for all to authenticated
  using (private.is_team_member(team_id))
  with check (private.is_team_member(team_id));
grant usage, select on all sequences in schema public to authenticated, service_role;
