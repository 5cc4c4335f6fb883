-- The layout settings of a team's recce plans: one row per team and project, and at most one
-- team-wide row (project_id null) per team. NULLS NOT DISTINCT makes the team-wide rows of a team
-- conflict with each other, so an upsert on (team_id, project_id) merges them instead of adding
-- a row on every save. Only the team's members read and write the rows, and the project of a
-- row must be one of the team's.

create table public.team_pdf_config (
  team_id uuid not null references public.teams (id) on delete cascade,
  project_id uuid references public.projects (id) on delete cascade,
  config jsonb,
  updated_at timestamptz not null default now(),
  constraint team_pdf_config_team_project_key unique nulls not distinct (team_id, project_id)
);

grant select, insert, update, delete on public.team_pdf_config to authenticated;
grant all on public.team_pdf_config to service_role;

alter table public.team_pdf_config enable row level security;
create policy team_pdf_config_all on public.team_pdf_config for all to authenticated
  using (private.is_team_member(team_id))
  with check (private.is_team_member(team_id) and private.project_in_team(project_id, team_id));
