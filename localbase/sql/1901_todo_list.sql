-- The to-do tab's columns: a priority key ("surgos", "normal", "rarer" or none) and the subtasks,
-- a JSON array of {"s": text, "k": done}. The tab reads a team's to-dos of one project at a time.
alter table public.todos add column if not exists prioritas text;
alter table public.todos add column if not exists reszfeladatok jsonb default '[]';
create index if not exists todos_team_project on public.todos (team_id, project_id);

-- The creator of a to-do is whoever inserts it, whatever the row says; an update keeps it. Writes
-- made outside any signed-in user (the demo seed, maintenance) keep what they give.
create or replace function private.todos_created_by() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if tg_op = 'UPDATE' then
    new.created_by := old.created_by;
  elsif auth.uid() is not null then
    new.created_by := auth.uid();
  end if;
  return new;
end
$$;
drop trigger if exists todos_created_by on public.todos;
create trigger todos_created_by before insert or update on public.todos
  for each row execute function private.todos_created_by();
