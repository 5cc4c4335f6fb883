-- Closing a budget document as a version in one call: the module's rows of the document are
-- gathered into the snapshot and stored in a new closed version row in the same statement, so
-- the rows never travel to the caller and back. The snapshot holds what the program's own
-- gathering holds: every column of every row of the module's tables, by id (the tables come
-- from a fixed map per module, never from the request); for "loc" the names of the lines'
-- locations ("location_names", id as text to name); for "secu" the guard lines of the
-- document's places ("security_lines"). `p_extra`'s keys are added to it and win. `p_row` holds
-- the version row's other columns. Runs as the caller: row security decides what it reads and
-- whether the version may be stored. Returns the new version's id.
create function public.budget_close_document(p_module text, p_project uuid, p_draft bigint,
                                             p_row jsonb, p_extra jsonb)
returns bigint
language plpgsql security invoker set search_path = public
as $$
declare
  snap jsonb := '{}'::jsonb;
  t text;
  gathered jsonb;
begin
  if p_row is null or jsonb_typeof(p_row) <> 'object' then
    raise exception 'budget_close_document expects the version row as an object'
      using errcode = '22023';
  end if;
  foreach t in array (case p_module
      when 'loc' then array['budget_items']
      when 'secu' then array['security_params', 'security_locations', 'security_fees']
      when 'team' then array['budget_team', 'budget_phases']
      when 'top' then array['budget_extras']
      else array[]::text[] end) loop
    execute format('select coalesce(jsonb_agg(to_jsonb(r) order by r.id), ''[]''::jsonb) '
                   'from public.%I r where ($1::uuid is null or r.project_id = $1) '
                   'and ($2::bigint is null or r.draft_id = $2)', t)
      into gathered using p_project, p_draft;
    snap := snap || jsonb_build_object(t, gathered);
  end loop;
  if p_module = 'loc' then
    select coalesce(jsonb_object_agg(l.id::text, l.nev), '{}'::jsonb) into gathered
      from public.locations l
     where l.id in (select i.location_id from public.budget_items i
                     where (p_project is null or i.project_id = p_project)
                       and (p_draft is null or i.draft_id = p_draft));
    snap := snap || jsonb_build_object('location_names', gathered);
  elsif p_module = 'secu' then
    select coalesce(jsonb_agg(to_jsonb(l) order by l.id), '[]'::jsonb) into gathered
      from public.security_lines l
      join public.security_locations s on s.id = l.sec_location_id
     where (p_project is null or s.project_id = p_project)
       and (p_draft is null or s.draft_id = p_draft);
    snap := snap || jsonb_build_object('security_lines', gathered);
  end if;
  if p_extra is not null and jsonb_typeof(p_extra) = 'object' then
    snap := snap || p_extra;
  end if;
  return private.budget_insert_row('public.budget_versions',
                                   (p_row - 'id' - 'snapshot') || jsonb_build_object('snapshot', snap));
end
$$;

grant execute on function public.budget_close_document(text, uuid, bigint, jsonb, jsonb)
  to authenticated, service_role;
