-- The to-do columns the recce export writes: the category ("hivas" for the call to arrange a
-- visit, "recce" for a day on the recce), the title, the owner's name and contact, the time and
-- date of the visit, its order, and who it is assigned to. The rows stay under the team's row
-- security as before.
alter table public.todos add column if not exists kategoria text;
alter table public.todos add column if not exists cim text;
alter table public.todos add column if not exists leiras text;
alter table public.todos add column if not exists kontakt text;
alter table public.todos add column if not exists ido text;
alter table public.todos add column if not exists datum date;
alter table public.todos add column if not exists sorrend integer;
alter table public.todos add column if not exists assigned_to uuid
  references auth.users (id) on delete set null;
