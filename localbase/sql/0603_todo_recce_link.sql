-- The link of a to-do to the stops of a recce (`recce_id` with `location_id`) and its status,
-- which the recce editor keeps in step with the stops' organising state. A missing status reads
-- as "open". The rows stay under the team's row security as before.
alter table public.todos add column if not exists recce_id bigint
  references public.recces (id) on delete set null;
alter table public.todos add column if not exists status text;
create index if not exists todos_recce_location on public.todos (recce_id, location_id);
