-- An invoice names a crew row of its own project. The owner of one team could otherwise file an
-- invoice in their own project naming another team's crew row (the row security checks only the
-- project). A crew row that does not exist is refused the same way (42501), so the answer tells
-- no other team's ids from missing ones. Only signed-in callers are checked: the service role and
-- the backend's own work are not. Invoices whose crew row was removed later stay as they are.
create function private.timesheet_invoice_member() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if auth.uid() is null then return new; end if;
  if tg_op = 'UPDATE' and new.member_id = old.member_id and new.project_id = old.project_id then
    return new;
  end if;
  if not exists (select 1 from public.budget_team t
                  where t.id = new.member_id and t.project_id = new.project_id) then
    raise exception 'new row violates row-level security policy for table "timesheet_invoices"'
      using errcode = '42501';
  end if;
  return new;
end
$$;
create trigger timesheet_invoices_member before insert or update of member_id, project_id
  on public.timesheet_invoices
  for each row execute function private.timesheet_invoice_member();
