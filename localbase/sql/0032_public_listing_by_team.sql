-- Objects of a public bucket are readable by anyone at their exact address, but a listing shows
-- only the objects whose uploader shares a team with the signed-in caller (or is the caller):
-- otherwise a listing would hand out every uploader's user id and file names. The uploader is the
-- object's owner, or, for the objects the backend functions write with the service role, the user
-- id that is the second folder of the key ("images/<user>/…", "dropbox/<user>/…").
create function private.may_list_public_object(p_owner uuid, p_name text) returns boolean
language plpgsql stable security definer set search_path = public
as $$
declare
  v_uploader uuid := p_owner;
  v_folder text;
begin
  if auth.uid() is null then
    return false;
  end if;
  if v_uploader is null then
    v_folder := split_part(p_name, '/', 2);
    if v_folder !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
      return false;
    end if;
    v_uploader := v_folder::uuid;
  end if;
  return v_uploader = auth.uid()
      or exists (select 1 from public.team_members mine
                 join public.team_members theirs on theirs.team_id = mine.team_id
                 where mine.user_id = auth.uid() and theirs.user_id = v_uploader);
end
$$;
revoke execute on function private.may_list_public_object(uuid, text) from public;
grant execute on function private.may_list_public_object(uuid, text)
  to anon, authenticated, service_role;
