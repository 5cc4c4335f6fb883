-- Budget documents own their rows: a row's draft is a budget_versions row of the row's own
-- project, and deleting a document deletes its rows with it. Rows written before their module
-- had a document (draft_id null) are adopted by the module's main document in one call.

-- A main flag that is not set reads as not main (rows written by other clients may leave it null).
alter table public.budget_versions alter column fo drop not null;

-- Rows naming a draft that is gone (or another project's) would stop the references.
update public.budget_items t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);
update public.budget_extras t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);
update public.budget_phases t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);
update public.budget_team t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);
update public.security_params t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id
      and v.project_id is not distinct from t.project_id);
update public.security_locations t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);
update public.security_fees t set draft_id = null where draft_id is not null and not exists
  (select 1 from public.budget_versions v where v.id = t.draft_id and v.project_id = t.project_id);

alter table public.budget_items add constraint budget_items_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.budget_extras add constraint budget_extras_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.budget_phases add constraint budget_phases_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.budget_team add constraint budget_team_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.security_params add constraint security_params_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.security_locations add constraint security_locations_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;
alter table public.security_fees add constraint security_fees_draft_id_fkey
  foreign key (draft_id) references public.budget_versions (id) on delete cascade;

-- The write check: a row's draft belongs to the row's project.
create function private.check_row_draft() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if new.draft_id is not null and not exists (
       select 1 from public.budget_versions v
        where v.id = new.draft_id and v.project_id is not distinct from new.project_id) then
    raise exception 'the budget document % is not one of this project', new.draft_id
      using errcode = '23514';
  end if;
  return new;
end
$$;

create trigger budget_items_draft_check before insert or update of draft_id, project_id
  on public.budget_items for each row execute function private.check_row_draft();
create trigger budget_extras_draft_check before insert or update of draft_id, project_id
  on public.budget_extras for each row execute function private.check_row_draft();
create trigger budget_phases_draft_check before insert or update of draft_id, project_id
  on public.budget_phases for each row execute function private.check_row_draft();
create trigger budget_team_draft_check before insert or update of draft_id, project_id
  on public.budget_team for each row execute function private.check_row_draft();
create trigger security_params_draft_check before insert or update of draft_id, project_id
  on public.security_params for each row execute function private.check_row_draft();
create trigger security_locations_draft_check before insert or update of draft_id, project_id
  on public.security_locations for each row execute function private.check_row_draft();
create trigger security_fees_draft_check before insert or update of draft_id, project_id
  on public.security_fees for each row execute function private.check_row_draft();

-- The module's rows of the project without a document go into the given document, which must
-- be a draft of that module and project. Runs as the caller: row security decides what it
-- reaches. Returns the number of rows adopted.
create function public.budget_adopt_rows(p_project uuid, p_module text, p_draft bigint)
returns integer
language plpgsql security invoker set search_path = public
as $$
declare
  n integer := 0;
  k integer;
begin
  if not exists (select 1 from public.budget_versions v
                  where v.id = p_draft and v.project_id = p_project and v.module = p_module
                    and v.status = 'draft') then
    raise exception 'no such budget document' using errcode = '22023';
  end if;
  if p_module = 'loc' then
    update public.budget_items set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
  elsif p_module = 'secu' then
    update public.security_params set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
    update public.security_locations set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
    update public.security_fees set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
  elsif p_module = 'team' then
    update public.budget_team set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
    update public.budget_phases set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
  elsif p_module = 'top' then
    update public.budget_extras set draft_id = p_draft where project_id = p_project and draft_id is null;
    get diagnostics k = row_count; n := n + k;
  end if;
  return n;
end
$$;
revoke execute on function public.budget_adopt_rows(uuid, text, bigint) from public;
grant execute on function public.budget_adopt_rows(uuid, text, bigint) to authenticated, service_role;
