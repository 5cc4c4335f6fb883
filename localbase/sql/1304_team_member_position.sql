-- A team member's position in the team, offered as the position of a new crew-plan row.
alter table public.team_members add column if not exists pozicio text;
