-- Closing a budget document as a version, with the snapshot built in one pass: each table's rows
-- go straight from their records into the snapshot (no JSON value of a table is built and then
-- copied into another), and the row is inserted with the snapshot as it was built. The snapshot
-- holds what it held before: every column of every row of the module's tables, by id; for "loc"
-- the names of the lines' locations ("location_names", id as text to name); for "secu" the guard
-- lines of the document's places ("security_lines"). `p_extra`'s keys are added to it and win.
-- `p_row` holds the version row's other columns; a column it does not name keeps its default.
-- Runs as the caller: row security decides what it reads and whether the version may be stored.
-- Returns the new version's id.
create or replace function public.budget_close_document(p_module text, p_project uuid,
                                                        p_draft bigint, p_row jsonb,
                                                        p_extra jsonb)
returns bigint
language plpgsql security invoker set search_path = public
as $$
declare
  snap jsonb;
  cols text;
  new_id bigint;
begin
  if p_row is null or jsonb_typeof(p_row) <> 'object' then
    raise exception 'budget_close_document expects the version row as an object'
      using errcode = '22023';
  end if;
  if p_module = 'loc' then
    select to_jsonb(s) into snap from (select
      coalesce((select array_agg(r order by r.id) from public.budget_items r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as budget_items,
      (select coalesce(jsonb_object_agg(l.id::text, l.nev), '{}'::jsonb) from public.locations l
        where l.id in (select i.location_id from public.budget_items i
                        where (p_project is null or i.project_id = p_project)
                          and (p_draft is null or i.draft_id = p_draft))) as location_names) s;
  elsif p_module = 'secu' then
    select to_jsonb(s) into snap from (select
      coalesce((select array_agg(r order by r.id) from public.security_params r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as security_params,
      coalesce((select array_agg(r order by r.id) from public.security_locations r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as security_locations,
      coalesce((select array_agg(r order by r.id) from public.security_fees r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as security_fees,
      coalesce((select array_agg(l order by l.id) from public.security_lines l
                  join public.security_locations p on p.id = l.sec_location_id
                 where (p_project is null or p.project_id = p_project)
                   and (p_draft is null or p.draft_id = p_draft)), '{}') as security_lines) s;
  elsif p_module = 'team' then
    select to_jsonb(s) into snap from (select
      coalesce((select array_agg(r order by r.id) from public.budget_team r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as budget_team,
      coalesce((select array_agg(r order by r.id) from public.budget_phases r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as budget_phases) s;
  elsif p_module = 'top' then
    select to_jsonb(s) into snap from (select
      coalesce((select array_agg(r order by r.id) from public.budget_extras r
                 where (p_project is null or r.project_id = p_project)
                   and (p_draft is null or r.draft_id = p_draft)), '{}') as budget_extras) s;
  else
    snap := '{}'::jsonb;
  end if;
  if p_extra is not null and jsonb_typeof(p_extra) = 'object' then
    snap := snap || p_extra;
  end if;
  cols := private.budget_row_columns('public.budget_versions',
                                     jsonb_build_array(p_row - 'id' - 'snapshot'));
  if cols is null then
    insert into public.budget_versions (snapshot) values (snap) returning id into new_id;
  else
    execute format('insert into public.budget_versions (%s, snapshot) select %s, $2 '
                   'from jsonb_populate_record(null::public.budget_versions, $1) returning id',
                   cols, cols)
      using p_row, snap into new_id;
  end if;
  return new_id;
end
$$;

-- A snapshot is large and read whole: lz4 packs it several times faster than the default, and
-- reads it back faster too. Values stored before keep their packing; a server built without lz4
-- keeps the default.
do $$
begin
  alter table public.budget_versions alter column snapshot set compression lz4;
exception when feature_not_supported or invalid_parameter_value then
  null;
end
$$;
