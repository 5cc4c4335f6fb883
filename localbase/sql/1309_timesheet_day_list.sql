-- Every timesheet day of a project as one JSON array of [member_id, datum, dolgozott, tulora,
-- km] lists, in id order: the same days as timesheet_rows without the column names repeated in
-- every day, which the database builds in about a third of the time and sends in half the text.
-- Runs as the caller, so row security decides which days it reads.
create function public.timesheet_day_list(p_project uuid)
returns json
language sql stable security invoker set search_path = public
as $$
  select coalesce(json_agg(json_build_array(e.member_id, e.datum, e.dolgozott, e.tulora, e.km)
                           order by e.id), '[]'::json)
    from public.timesheet_entries e
   where e.project_id = p_project
$$;

revoke execute on function public.timesheet_day_list(uuid) from public;
grant execute on function public.timesheet_day_list(uuid) to authenticated, service_role;
