-- Every numbered id is chosen by the backend: a client can neither pick the id of a row it
-- creates nor take over the id of a deleted row (which an undo would then find taken). An insert
-- that names an id is refused with 428C9; the backend's own restores use
-- "overriding system value".
create or replace function private.ids_chosen_by_server() returns void
language plpgsql
set search_path = pg_catalog, public
as $$
declare
  t record;
begin
  for t in
    select c.relname
    from pg_attribute a
    join pg_class c on c.oid = a.attrelid
    join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind = 'r' and a.attname = 'id'
      and a.attidentity = 'd' and not a.attisdropped
  loop
    execute format('alter table public.%I alter column id set generated always', t.relname);
  end loop;
end
$$;

select private.ids_chosen_by_server();

-- Tables made by later migrations follow the same rule as soon as they are created. Where the
-- database does not let this role make event triggers (a hosted project), the later migrations'
-- tables are converted by running the function again.
create or replace function private.ids_chosen_by_server_on_create() returns event_trigger
language plpgsql
as $$
begin
  perform private.ids_chosen_by_server();
end
$$;

do $$
begin
  drop event trigger if exists ids_chosen_by_server;
  create event trigger ids_chosen_by_server on ddl_command_end
    when tag in ('CREATE TABLE', 'CREATE TABLE AS')
    execute function private.ids_chosen_by_server_on_create();
exception when insufficient_privilege then
  raise notice 'ids_chosen_by_server: no event trigger; run private.ids_chosen_by_server() after migrations';
end
$$;
