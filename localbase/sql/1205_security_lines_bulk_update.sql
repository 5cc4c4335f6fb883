-- Writes the day maps and shift rates of many guard lines in one call (a paste over many lines,
-- a change of the rates), as the same number of single updates by id would. Each element of
-- `p_rows` is an object with the line's "id" and the columns to set ("guard_type",
-- "muszakdij", "napszamok"); a column left out keeps its value. It runs as the caller: row
-- security decides which lines it changes, and a line the caller cannot see, or that is gone,
-- is skipped as its single update would match no row. Returns how many lines were changed.
create function public.security_lines_update(p_rows jsonb)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  n integer := 0;
begin
  if p_rows is null or jsonb_typeof(p_rows) <> 'array' then
    raise exception 'security_lines_update expects an array of lines' using errcode = '22023';
  end if;
  update public.security_lines l
     set guard_type = case when e ? 'guard_type' then e ->> 'guard_type' else l.guard_type end,
         muszakdij = case when e ? 'muszakdij' then (e ->> 'muszakdij')::double precision
                          else l.muszakdij end,
         napszamok = case when e ? 'napszamok' then e -> 'napszamok' else l.napszamok end
    from jsonb_array_elements(p_rows) as e
   where jsonb_typeof(e) = 'object' and l.id = (e ->> 'id')::bigint;
  get diagnostics n = row_count;
  return n;
end;
$$;

grant execute on function public.security_lines_update(jsonb) to authenticated, service_role;
