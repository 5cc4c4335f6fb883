-- A team's owner is whoever made it, and the owner hands the team over only to one of its
-- members: a client can no longer name a stranger (or nobody) as a team's owner.
create or replace function private.check_team_owner() returns trigger
language plpgsql security invoker set search_path = public
as $$
begin
  -- The backend's own roles (migrations, the service key) are not held to it.
  if current_user not in ('authenticated', 'anon') then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.owner_id is distinct from auth.uid() then
      raise exception 'a team is owned by the user who makes it' using errcode = '42501';
    end if;
  elsif new.owner_id is distinct from old.owner_id then
    if old.owner_id is distinct from auth.uid() then
      raise exception 'only the owner hands a team over' using errcode = '42501';
    end if;
    if new.owner_id is null or not exists (
        select 1 from public.team_members m where m.team_id = new.id and m.user_id = new.owner_id) then
      raise exception 'the new owner must be a member of the team' using errcode = '42501';
    end if;
  end if;
  return new;
end
$$;

drop trigger if exists check_team_owner on public.teams;
create trigger check_team_owner before insert or update of owner_id on public.teams
  for each row execute function private.check_team_owner();
