-- Crew invoices: what a crew member billed against the days of their timesheet. Like the days,
-- member_id has no foreign key, so removing a crew row never removes its bills. Only the team's
-- owner approves, pays or rejects: anybody else who may edit the crew row submits invoices, and
-- changes or deletes only those still submitted.

create table public.timesheet_invoices (
  id bigint generated always as identity primary key,
  project_id uuid not null references public.projects (id) on delete cascade,
  member_id bigint not null,
  datum date,
  osszeg numeric,
  szamlaszam text,
  allapot text not null default 'beadva'
    check (allapot in ('beadva', 'jovahagyva', 'kifizetve', 'elutasitva')),
  megjegyzes text,
  created_at timestamptz not null default now()
);
create index timesheet_invoices_project on public.timesheet_invoices (project_id);

create function private.timesheet_project_owner(p_project uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.projects p
                   join public.team_members m on m.team_id = p.team_id
                  where p.id = p_project and m.user_id = (select auth.uid())
                    and m.szerep = 'owner')
$$;

create function private.timesheet_invoice_status() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  -- The service role (seeding, maintenance) is not held to the rule.
  if auth.uid() is null then
    return coalesce(new, old);
  end if;
  if private.timesheet_project_owner(coalesce(new.project_id, old.project_id)) then
    return coalesce(new, old);
  end if;
  if tg_op = 'INSERT' then
    if new.allapot <> 'beadva' then
      raise exception 'only the team owner sets an invoice status other than submitted'
        using errcode = '42501';
    end if;
    return new;
  end if;
  if old.allapot <> 'beadva' then
    raise exception 'an invoice that is no longer submitted is changed only by the team owner'
      using errcode = '42501';
  end if;
  if tg_op = 'UPDATE' then
    if new.allapot is distinct from old.allapot then
      raise exception 'only the team owner changes an invoice status' using errcode = '42501';
    end if;
    if new.project_id <> old.project_id or new.member_id <> old.member_id then
      raise exception 'an invoice stays with its project and crew row' using errcode = '42501';
    end if;
    return new;
  end if;
  return old;
end
$$;
create trigger timesheet_invoices_status before insert or update or delete
  on public.timesheet_invoices
  for each row execute function private.timesheet_invoice_status();

grant select, insert, update, delete on public.timesheet_invoices to authenticated;
grant all on public.timesheet_invoices to service_role;
grant usage, select on all sequences in schema public to anon, authenticated, service_role;

alter table public.timesheet_invoices enable row level security;
create policy timesheet_invoices_read on public.timesheet_invoices for select to authenticated
  using (project_id in (select private.my_project_ids()));
create policy timesheet_invoices_insert on public.timesheet_invoices for insert to authenticated
  with check (private.can_edit_timesheet(project_id, member_id));
create policy timesheet_invoices_update on public.timesheet_invoices for update to authenticated
  using (private.can_edit_timesheet(project_id, member_id))
  with check (private.can_edit_timesheet(project_id, member_id));
create policy timesheet_invoices_delete on public.timesheet_invoices for delete to authenticated
  using (private.can_edit_timesheet(project_id, member_id));
