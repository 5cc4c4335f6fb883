-- sync_insert(p_table, p_key, p_row): inserts one row into a table of the public schema with the
-- caller's rights (row security applies as to a plain insert) and returns {"id": <the new id>}.
-- The key names the write: a second call by the same user with the same key inserts nothing and
-- returns the id of the row that the first call made. The program's offline queue sends its
-- creations through it with a key chosen when the write was queued, so a creation that is sent
-- again after its answer was lost (a cut connection, a stopped program) makes no second row.

create table private.sync_applied (
  user_id uuid not null default auth.uid(),
  key uuid not null,
  table_name text not null,
  row_id jsonb not null,
  applied_at timestamptz not null default now(),
  primary key (user_id, key)
);

alter table private.sync_applied enable row level security;

create policy sync_applied_own on private.sync_applied for all to authenticated
  using (user_id = (select auth.uid()))
  with check (user_id = (select auth.uid()));

grant select, insert, delete on private.sync_applied to authenticated;
grant all on private.sync_applied to service_role;

create function public.sync_insert(p_table text, p_key uuid, p_row jsonb)
returns jsonb
language plpgsql security invoker set search_path = public
as $$
declare
  v_uid uuid := auth.uid();
  v_id jsonb;
  v_cols text;
begin
  if v_uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if p_key is null then
    raise exception 'p_key is required' using errcode = '22023';
  end if;
  if p_row is null or jsonb_typeof(p_row) <> 'object' then
    raise exception 'p_row must be an object' using errcode = '22023';
  end if;
  if p_table is null or to_regclass(format('public.%I', p_table)) is null then
    raise exception 'relation "public.%" does not exist', p_table using errcode = '42P01';
  end if;

  -- Two calls with one key wait for each other, so the second sees the first one's row.
  perform pg_advisory_xact_lock(hashtextextended(v_uid::text || '/' || p_key::text, 0));

  select a.row_id into v_id from private.sync_applied a
   where a.user_id = v_uid and a.key = p_key;
  if found then
    return jsonb_build_object('id', v_id);
  end if;

  select string_agg(format('%I', k), ', ') into v_cols from jsonb_object_keys(p_row) as k;
  if v_cols is null then
    execute format('insert into public.%I default values returning to_jsonb(id)', p_table)
      into v_id;
  else
    execute format('insert into public.%1$I (%2$s) select %2$s '
                   'from jsonb_populate_record(null::public.%1$I, $1) returning to_jsonb(id)',
                   p_table, v_cols)
      using p_row into v_id;
  end if;

  insert into private.sync_applied (user_id, key, table_name, row_id)
  values (v_uid, p_key, p_table, v_id);
  -- Keys of writes older than a quarter are no longer sent again; swept now and then.
  if random() < 0.01 then
    delete from private.sync_applied
     where user_id = v_uid and applied_at < now() - interval '90 days';
  end if;
  return jsonb_build_object('id', v_id);
end
$$;

revoke execute on function public.sync_insert(text, uuid, jsonb) from public, anon;
grant execute on function public.sync_insert(text, uuid, jsonb) to authenticated, service_role;
