-- Loading a stored snapshot (a parked working copy or a version) into a budget document
-- replaces the module's rows of the document in one transaction, so a load cut off half-way
-- changes nothing. Everything runs as the caller: row security decides what it reads, deletes
-- and writes. The tables come from a fixed map per module, never from the request.

-- The rows of one snapshot table ready to insert: objects only, without the joined objects and
-- the creation time (the id stays for the caller to map; inserts leave it out), the document
-- set when given, the project filled in when missing.
create function private.budget_snapshot_rows(p_rows jsonb, p_project uuid, p_draft bigint)
returns jsonb
language sql immutable
as $$
  select coalesce(jsonb_agg(
           (r - 'created_at' - 'locations' - 'security_locations')
           || case when p_draft is not null then jsonb_build_object('draft_id', p_draft)
                   else '{}'::jsonb end
           || case when p_project is not null
                        and (r -> 'project_id' is null or r -> 'project_id' = 'null'::jsonb)
                   then jsonb_build_object('project_id', p_project) else '{}'::jsonb end
           order by o), '[]'::jsonb)
    from jsonb_array_elements(case when jsonb_typeof(p_rows) = 'array' then p_rows
                                   else '[]'::jsonb end) with ordinality as e(r, o)
   where jsonb_typeof(r) = 'object'
$$;

-- The table's columns that the rows name, without the id, the creation time and generated
-- columns, as a quoted list (null when none).
create function private.budget_row_columns(p_table regclass, p_rows jsonb)
returns text
language sql stable
as $$
  select string_agg(quote_ident(a.attname), ', ' order by a.attnum)
    from pg_attribute a
   where a.attrelid = p_table and a.attnum > 0 and not a.attisdropped
     and a.attgenerated = '' and a.attname not in ('id', 'created_at')
     and exists (select 1 from jsonb_array_elements(p_rows) r where r ? a.attname)
$$;

-- Inserts the rows into the table in one statement; returns how many went in.
create function private.budget_insert_rows(p_table regclass, p_rows jsonb)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  cols text;
  n integer := 0;
begin
  if p_rows is null or jsonb_array_length(p_rows) = 0 then
    return 0;
  end if;
  cols := private.budget_row_columns(p_table, p_rows);
  if cols is null then
    for i in 1 .. jsonb_array_length(p_rows) loop
      execute format('insert into %s default values', p_table);
    end loop;
    return jsonb_array_length(p_rows);
  end if;
  execute format('insert into %s (%s) select %s from jsonb_populate_recordset(null::%s, $1)',
                 p_table, cols, cols, p_table) using p_rows;
  get diagnostics n = row_count;
  return n;
end
$$;

-- Inserts one row and returns its new id.
create function private.budget_insert_row(p_table regclass, p_row jsonb)
returns bigint
language plpgsql security invoker set search_path = public
as $$
declare
  cols text := private.budget_row_columns(p_table, jsonb_build_array(p_row));
  new_id bigint;
begin
  if cols is null then
    execute format('insert into %s default values returning id', p_table) into new_id;
  else
    execute format('insert into %s (%s) select %s from jsonb_populate_record(null::%s, $1) '
                   'returning id', p_table, cols, cols, p_table) using p_row into new_id;
  end if;
  return new_id;
end
$$;

create function public.load_budget_snapshot(p_version bigint, p_module text, p_draft bigint)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  snap jsonb;
  project uuid;
  n integer := 0;
  r jsonb;
  new_id bigint;
  ids jsonb := '{}'::jsonb;
  lines jsonb := '[]'::jsonb;
  t text;
begin
  select v.snapshot, v.project_id into snap, project
    from public.budget_versions v where v.id = p_version;
  if not found then
    raise exception 'budget version % cannot be read', p_version using errcode = 'P0002';
  end if;
  if snap is null or jsonb_typeof(snap) <> 'object' then
    raise exception 'the snapshot of budget version % is not an object', p_version
      using errcode = '22023';
  end if;
  if p_module not in ('loc', 'secu', 'team', 'top') then
    raise exception 'unknown budget module %', p_module using errcode = '22023';
  end if;
  if project is null and p_draft is null then
    raise exception 'a snapshot loads into a project or a document' using errcode = '22023';
  end if;

  if p_module = 'secu' then
    delete from public.security_lines where sec_location_id in (
      select id from public.security_locations
       where (project is null or project_id = project) and (p_draft is null or draft_id = p_draft));
    delete from public.security_locations
     where (project is null or project_id = project) and (p_draft is null or draft_id = p_draft);
    delete from public.security_params
     where (project is null or project_id = project) and (p_draft is null or draft_id = p_draft);
    delete from public.security_fees
     where (project is null or project_id = project) and (p_draft is null or draft_id = p_draft);
    -- Places one at a time, remembering old id to new id for their lines.
    for r in select value from jsonb_array_elements(
               private.budget_snapshot_rows(snap -> 'security_locations', project, p_draft)) loop
      new_id := private.budget_insert_row('public.security_locations', r);
      n := n + 1;
      if r ? 'id' and r -> 'id' <> 'null'::jsonb then
        ids := ids || jsonb_build_object(r ->> 'id', new_id);
      end if;
    end loop;
    for r in select value from jsonb_array_elements(
               private.budget_snapshot_rows(snap -> 'security_lines', null, null)) loop
      if r ? 'sec_location_id' and r -> 'sec_location_id' <> 'null'::jsonb then
        continue when not ids ? (r ->> 'sec_location_id');
        r := jsonb_set(r, '{sec_location_id}', ids -> (r ->> 'sec_location_id'));
      end if;
      lines := lines || jsonb_build_array(r);
    end loop;
    n := n + private.budget_insert_rows('public.security_lines', lines);
    n := n + private.budget_insert_rows('public.security_params',
           private.budget_snapshot_rows(snap -> 'security_params', project, p_draft));
    n := n + private.budget_insert_rows('public.security_fees',
           private.budget_snapshot_rows(snap -> 'security_fees', project, p_draft));
    return n;
  end if;

  foreach t in array case p_module
      when 'loc' then array['budget_items']
      when 'team' then array['budget_team', 'budget_phases']
      else array['budget_extras'] end loop
    execute format('delete from public.%I where ($1::uuid is null or project_id = $1) '
                   'and ($2::bigint is null or draft_id = $2)', t) using project, p_draft;
    n := n + private.budget_insert_rows(('public.' || t)::regclass,
           private.budget_snapshot_rows(snap -> t, project, p_draft));
  end loop;
  return n;
end
$$;

revoke execute on function private.budget_snapshot_rows(jsonb, uuid, bigint),
  private.budget_row_columns(regclass, jsonb), private.budget_insert_rows(regclass, jsonb),
  private.budget_insert_row(regclass, jsonb), public.load_budget_snapshot(bigint, text, bigint)
  from public;
grant execute on function private.budget_snapshot_rows(jsonb, uuid, bigint),
  private.budget_row_columns(regclass, jsonb), private.budget_insert_rows(regclass, jsonb),
  private.budget_insert_row(regclass, jsonb) to authenticated, service_role;
grant execute on function public.load_budget_snapshot(bigint, text, bigint)
  to authenticated, service_role;
