-- Membership is made only by creating a team (its owner) or by accepting an invitation: an owner
-- may change a member's role and rights and remove members, but not add an arbitrary user id (or
-- move a membership to another user), which would let them read that user's profile.
-- Without an insert policy, row security refuses every insert by a client.
drop policy team_members_insert on public.team_members;
revoke update on public.team_members from anon, authenticated;
grant update (szerep, jogok) on public.team_members to authenticated;

-- accept_team_invite(p_token): the signed-in user accepts the pending, unexpired invitation with
-- this token sent to their own e-mail address; they become a member with the invited role. The
-- answer is the team's id. A token that is unknown, used, expired or meant for another address is
-- refused alike.
create function public.accept_team_invite(p_token text)
returns uuid
language plpgsql security definer set search_path = public
as $$
declare
  v_invite public.team_invites;
  v_email text;
begin
  select email into v_email from auth.users where id = auth.uid();
  select * into v_invite from public.team_invites
  where token = p_token and status = 'pending' and expires_at > now()
    and lower(email) = lower(v_email)
  for update;
  if v_email is null or v_invite.id is null then
    raise exception 'the invitation is not valid' using errcode = '42501';
  end if;
  insert into public.team_members (team_id, user_id, szerep)
  values (v_invite.team_id, auth.uid(), v_invite.szerep)
  on conflict (team_id, user_id) do nothing;
  update public.team_invites set status = 'accepted' where id = v_invite.id;
  return v_invite.team_id;
end
$$;
revoke execute on function public.accept_team_invite(text) from public, anon;
grant execute on function public.accept_team_invite(text) to authenticated, service_role;
