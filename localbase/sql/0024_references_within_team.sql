-- A row may refer only to rows of its own team: a recce stop's recce and location, a to-do's
-- location, a budget line's draft, a map feature's layer and every other reference to a row that
-- belongs to a team (directly, through its project or through another such row). A reference to
-- another team's row is refused as row security refuses a row of another team (42501, 403), and
-- so is a reference to a row that does not exist, so that no answer tells another team's ids from
-- missing ones. The checks apply to signed-in callers; the service role and the backend's own
-- work (no user) are not checked here.

-- Whether rows of the table belong to a team: the teams themselves, and every table that refers
-- to such a table.
create or replace function private.team_owned(p_table regclass) returns boolean
language sql stable
set search_path = pg_catalog
as $$
  with recursive owned(rel) as (
    select 'public.teams'::regclass::oid
    union
    select c.conrelid from pg_constraint c join owned o on c.confrelid = o.rel
     where c.contype = 'f'
  )
  select exists (select 1 from owned where rel = p_table::oid)
$$;

-- The team of a row (as JSON) of the table: its team_id, else the team of the first parent row
-- it names; none when it has neither.
create or replace function private.team_of_row(p_table regclass, p_row jsonb, p_depth int default 0)
returns uuid
language plpgsql stable security definer
set search_path = pg_catalog, public
as $$
declare
  r record;
  v_team uuid;
begin
  if p_table = 'public.teams'::regclass then return (p_row ->> 'id')::uuid; end if;
  if p_row ? 'team_id' and p_row ->> 'team_id' is not null then
    return (p_row ->> 'team_id')::uuid;
  end if;
  if p_depth > 6 then return null; end if;
  for r in
    select a.attname::text as col, c.confrelid::regclass as parent
      from pg_constraint c
      join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]
     where c.conrelid = p_table and c.contype = 'f' and array_length(c.conkey, 1) = 1
       and c.confrelid <> p_table
     order by a.attnum
  loop
    continue when p_row ->> r.col is null or not private.team_owned(r.parent);
    v_team := private.row_team(r.parent, p_row ->> r.col, p_depth + 1);
    if v_team is not null then return v_team; end if;
  end loop;
  return null;
end
$$;

-- The team of the row of the table whose id is p_id; none when there is no such row.
create or replace function private.row_team(p_table regclass, p_id text, p_depth int default 0)
returns uuid
language plpgsql stable security definer
set search_path = pg_catalog, public
as $$
declare
  v_row jsonb;
begin
  if p_id is null then return null; end if;
  execute format('select to_jsonb(t) from %s t where t.id::text = $1', p_table)
    into v_row using p_id;
  if v_row is null then return null; end if;
  return private.team_of_row(p_table, v_row, p_depth);
end
$$;

-- Whether the row of the table whose id is p_id belongs to no team and was made by the caller
-- (a map or a location map of no project is its maker's own).
create or replace function private.own_teamless_row(p_table regclass, p_id text) returns boolean
language plpgsql stable security definer
set search_path = pg_catalog, public
as $$
declare
  v_row jsonb;
begin
  execute format('select to_jsonb(t) from %s t where t.id::text = $1', p_table)
    into v_row using p_id;
  return v_row is not null and private.team_of_row(p_table, v_row) is null
     and v_row ->> 'created_by' is not null and (v_row ->> 'created_by')::uuid = auth.uid();
end
$$;

-- The trigger: its arguments are pairs of a column and the table it refers to.
create or replace function private.check_team_references() returns trigger
language plpgsql security definer
set search_path = pg_catalog, public
as $$
declare
  v_new jsonb := to_jsonb(new);
  v_old jsonb := case when tg_op = 'UPDATE' then to_jsonb(old) end;
  v_own uuid;
  v_own_known boolean := false;
  v_ref uuid;
  i int := 0;
begin
  if auth.uid() is null then return new; end if;
  while i + 1 < tg_nargs loop
    if v_new ->> tg_argv[i] is not null
       and (v_old is null or v_old -> tg_argv[i] is distinct from v_new -> tg_argv[i]) then
      v_ref := private.row_team(tg_argv[i + 1]::regclass, v_new ->> tg_argv[i]);
      if not v_own_known then
        v_own := private.team_of_row(tg_relid::regclass, v_new);
        v_own_known := true;
      end if;
      if v_ref is null then
        -- No team's row: allowed only as a row of no team referring to the caller's own row, or
        -- as the link to a pool location the row's team deleted (a stop or to-do may still name
        -- it, as the undo of the deletion would bring it back).
        if not (v_own is null
                and private.own_teamless_row(tg_argv[i + 1]::regclass, v_new ->> tg_argv[i]))
           and not (tg_argv[i + 1]::regclass = 'public.locations'::regclass
                    and exists (select 1 from private.location_deletions d
                                 where d.location_id::text = v_new ->> tg_argv[i]
                                   and private.is_team_member(d.team_id)
                                   and (v_own is null or d.team_id = v_own))) then
          raise exception 'new row violates row-level security policy for table "%"', tg_table_name
            using errcode = '42501';
        end if;
      elsif not private.is_team_member(v_ref) or (v_own is not null and v_own <> v_ref) then
        raise exception 'new row violates row-level security policy for table "%"', tg_table_name
          using errcode = '42501';
      end if;
    end if;
    i := i + 2;
  end loop;
  return new;
end
$$;

-- Puts the check on one table (again, with its reference columns of now), or takes it off when
-- the table refers to no team's row. Besides the foreign keys, a `location_id` without one refers
-- to a pool location, and `based_on_version_id` to a budget version. The teams themselves are
-- not among the references (a row's own team is row security's to check), nor are the error
-- reports, which keep whatever ids the program had, nor the pool location a location map's label
-- names: a label outlives its location (a location's deletion leaves it), and a copy of the map
-- copies it as it is.
create or replace function private.team_reference_checks(p_table regclass) returns void
language plpgsql
set search_path = pg_catalog, public
as $$
declare
  v_args text[] := '{}';
  r record;
begin
  if (select n.nspname from pg_class c join pg_namespace n on n.oid = c.relnamespace
       where c.oid = p_table) <> 'public'
     or (select relkind from pg_class where oid = p_table) <> 'r'
     or (select relname from pg_class where oid = p_table) = 'app_errors' then
    return;
  end if;
  for r in
    select a.attname::text as col, c.confrelid::regclass::text as parent
      from pg_constraint c
      join pg_attribute a on a.attrelid = c.conrelid and a.attnum = c.conkey[1]
     where c.conrelid = p_table and c.contype = 'f' and array_length(c.conkey, 1) = 1
       and c.confrelid <> 'public.teams'::regclass and private.team_owned(c.confrelid)
    union
    select a.attname::text,
           case a.attname when 'location_id' then 'public.locations'
                          else 'public.budget_versions' end
      from pg_attribute a
     where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped
       and a.attname in ('location_id', 'based_on_version_id')
       and (select relname from pg_class where oid = p_table) <> 'locmap_annotations'
       and not exists (select 1 from pg_constraint k where k.conrelid = p_table
                          and k.contype = 'f' and a.attnum = any(k.conkey))
     order by 1
  loop
    v_args := v_args || r.col || r.parent;
  end loop;
  execute format('drop trigger if exists team_references on %s', p_table);
  if array_length(v_args, 1) > 0 then
    execute format('create trigger team_references before insert or update on %s '
                   'for each row execute function private.check_team_references(%s)',
                   p_table,
                   (select string_agg(quote_literal(a), ', ') from unnest(v_args) a));
  end if;
end
$$;

create or replace function private.team_reference_checks() returns void
language plpgsql
set search_path = pg_catalog, public
as $$
declare
  t record;
begin
  for t in select c.oid::regclass as rel from pg_class c join pg_namespace n on n.oid = c.relnamespace
            where n.nspname = 'public' and c.relkind = 'r'
  loop
    perform private.team_reference_checks(t.rel);
  end loop;
end
$$;

select private.team_reference_checks();

-- Tables made or changed by later migrations get the check as they are. Where the database does
-- not let this role make event triggers (a hosted project), run private.team_reference_checks()
-- after the migrations.
create or replace function private.team_reference_checks_on_ddl() returns event_trigger
language plpgsql
set search_path = pg_catalog, public
as $$
declare
  c record;
begin
  for c in select distinct objid from pg_event_trigger_ddl_commands()
            where object_type = 'table' and schema_name = 'public'
  loop
    perform private.team_reference_checks(c.objid::regclass);
  end loop;
end
$$;

do $$
begin
  drop event trigger if exists team_reference_checks;
  create event trigger team_reference_checks on ddl_command_end
    when tag in ('CREATE TABLE', 'CREATE TABLE AS', 'ALTER TABLE')
    execute function private.team_reference_checks_on_ddl();
exception when insufficient_privilege then
  raise notice 'team_reference_checks: no event trigger; run private.team_reference_checks() after migrations';
end
$$;

grant execute on function private.team_owned(regclass), private.team_of_row(regclass, jsonb, int),
  private.row_team(regclass, text, int), private.own_teamless_row(regclass, text)
  to authenticated, service_role;
