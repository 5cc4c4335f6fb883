-- The project's currency and exchange rate change the whole project's budget: only a member whose
-- rights open the budget (the team's owner or an admin, a member without a rights list, or one
-- whose list holds "budget" or a budget part) may change them. Other columns of the project stay
-- as open as before. The backend's own service role is not held back.
create function private.can_set_project_rate(p_team uuid) returns boolean
language sql stable security definer set search_path = public
as $$
  select exists (select 1 from public.teams t where t.id = p_team and t.owner_id = (select auth.uid()))
      or exists (
           select 1 from public.team_members m
            where m.team_id = p_team and m.user_id = (select auth.uid())
              and (m.szerep in ('owner', 'admin') or m.jogok is null
                   or exists (select 1 from unnest(m.jogok) j where j = 'budget' or j like 'budget\_%')))
$$;

create function private.guard_project_rate() returns trigger
language plpgsql security definer set search_path = public
as $$
begin
  if (select auth.uid()) is not null and new.team_id is not null
     and (new.fx_rate is distinct from old.fx_rate or new.fx_currency is distinct from old.fx_currency
          or new.fx_datum is distinct from old.fx_datum)
     and not private.can_set_project_rate(new.team_id) then
    raise exception 'A projekt devizáját csak budget-joggal lehet módosítani.' using errcode = '42501';
  end if;
  return new;
end
$$;

create trigger projects_rate_rights before update on public.projects
  for each row execute function private.guard_project_rate();
