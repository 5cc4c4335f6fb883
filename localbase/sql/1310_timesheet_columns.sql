-- Every timesheet day of a project as five parallel arrays, one per column ("member_id",
-- "datum", "dolgozott", "tulora", "km", each in id order): the same days as timesheet_rows in
-- about a third of the text, since no key is repeated per day. Runs as the caller, so row
-- security decides which days it reads.
create function public.timesheet_columns(p_project uuid)
returns json
language sql stable security invoker set search_path = public
as $$
  select json_build_object('member_id', coalesce(json_agg(e.member_id order by e.id), '[]'::json),
                           'datum', coalesce(json_agg(e.datum order by e.id), '[]'::json),
                           'dolgozott', coalesce(json_agg(e.dolgozott order by e.id), '[]'::json),
                           'tulora', coalesce(json_agg(e.tulora order by e.id), '[]'::json),
                           'km', coalesce(json_agg(e.km order by e.id), '[]'::json))
    from public.timesheet_entries e
   where e.project_id = p_project
$$;

revoke execute on function public.timesheet_columns(uuid) from public;
grant execute on function public.timesheet_columns(uuid) to authenticated, service_role;
