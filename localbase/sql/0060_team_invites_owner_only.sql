-- An invitation's token lets whoever holds it join the team, so only the team's owners, who make
-- and revoke invitations, may read them. The other members used to see every token.
drop policy team_invites_select on public.team_invites;
create policy team_invites_select on public.team_invites for select to authenticated
  using (private.is_team_owner(team_id));
