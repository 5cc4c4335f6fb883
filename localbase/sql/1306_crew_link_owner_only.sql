-- A crew row's link to a user gives that user the right to write the row's timesheet days and
-- invoices: only the team's owner sets, changes or moves such a link. The service role and the
-- backend's own steps (no signed-in user) are not asked.

create function private.budget_team_link_guard() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if (select auth.uid()) is null then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.user_id is null then
      return new;
    end if;
  elsif new.user_id is not distinct from old.user_id
        and (new.user_id is null or new.project_id is not distinct from old.project_id) then
    return new;
  end if;
  if not exists (select 1 from public.projects p
                   join public.team_members m on m.team_id = p.team_id
                  where p.id = new.project_id and m.user_id = (select auth.uid())
                    and m.szerep = 'owner') then
    raise exception 'only the team''s owner links a crew row to a user' using errcode = '42501';
  end if;
  return new;
end
$$;
revoke execute on function private.budget_team_link_guard() from public;

create trigger budget_team_link_guard before insert or update on public.budget_team
  for each row execute function private.budget_team_link_guard();
