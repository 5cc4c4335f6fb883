-- A schedule place's pool location is a real reference (cleared when the location is deleted), so
-- the schedule read can embed the location's name, hold days and set name; and a security
-- document has one rates row, so an offline upsert of the rates can name its target.

-- Places that point at a location no longer there would stop the reference from being made.
update public.security_locations s set location_id = null
 where location_id is not null
   and not exists (select 1 from public.locations l where l.id = s.location_id);
alter table public.security_locations
  add constraint security_locations_location_id_fkey foreign key (location_id)
  references public.locations (id) on delete set null;

-- One rates row per project and document (a row without a document counts as one document):
-- of duplicates the lowest id stays.
delete from public.security_params p
 using public.security_params q
 where q.project_id is not distinct from p.project_id
   and q.draft_id is not distinct from p.draft_id
   and q.id < p.id;
create unique index security_params_project_draft_key
  on public.security_params (project_id, draft_id) nulls not distinct;
