-- Locmaps: annotated map documents of a shooting day, their pages (map, notes and travel sheets)
-- and the annotations of the map pages. A document belongs to a project (a document without a
-- project belongs to its creator alone); a page is reached through its document and an
-- annotation through its page, so a member of another team reaches none of them, not even by id.
-- A document's pages and a page's annotations go with it when it is deleted.
--
-- Annotations keep their creation order (`created_at`, then `seq` for rows of one transaction),
-- which is the order they are drawn in.
--
-- duplicate_locmap_version(p_doc_id): copies a document with its pages and annotations as its
-- next version in one transaction, the copied labels' links pointing at the copied annotations.

create table public.locmap_documents (
  id uuid primary key default gen_random_uuid(),
  project_id uuid references public.projects (id) on delete cascade,
  title text,
  day_number integer,
  shoot_date text,
  version integer default 1,
  status text default 'draft',
  export_meta jsonb default '{}'::jsonb,
  parent_doc_id uuid references public.locmap_documents (id) on delete set null,
  created_by uuid references auth.users (id) on delete set null default auth.uid(),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index locmap_documents_project on public.locmap_documents (project_id, created_at desc);

create table public.locmap_pages (
  id uuid primary key default gen_random_uuid(),
  document_id uuid not null references public.locmap_documents (id) on delete cascade,
  page_type text,
  title text,
  viewport jsonb default '{}'::jsonb,
  sort_order integer,
  created_at timestamptz not null default now()
);
create index locmap_pages_document on public.locmap_pages (document_id, sort_order desc);

create table public.locmap_annotations (
  id uuid primary key default gen_random_uuid(),
  page_id uuid not null references public.locmap_pages (id) on delete cascade,
  kind text,
  category text,
  -- The location a label names; no foreign key, so deleting a location leaves the label as it is.
  location_id bigint,
  geometry jsonb not null,
  label_content jsonb,
  link_ids jsonb not null default '[]'::jsonb,
  created_at timestamptz not null default now(),
  seq bigint generated always as identity,
  updated_at timestamptz not null default now()
);
create index locmap_annotations_page on public.locmap_annotations (page_id, created_at, seq);

-- The creator of a document is the caller, whatever the request says; the time of change is the
-- backend's.
create function private.locmap_document_stamp() returns trigger
language plpgsql security invoker set search_path = public
as $$
begin
  if tg_op = 'INSERT' then
    new.created_by := auth.uid();
    new.created_at := now();
  else
    new.created_by := old.created_by;
    new.created_at := old.created_at;
  end if;
  new.updated_at := now();
  return new;
end
$$;
create trigger locmap_documents_stamp before insert or update on public.locmap_documents
  for each row execute function private.locmap_document_stamp();

create function private.locmap_annotation_stamp() returns trigger
language plpgsql security invoker set search_path = public
as $$
begin
  new.updated_at := now();
  return new;
end
$$;
create trigger locmap_annotations_stamp before update on public.locmap_annotations
  for each row execute function private.locmap_annotation_stamp();

-- What the caller reaches, gathered once per statement: the documents of the projects of their
-- teams and their own documents without a project, and the pages of those documents.
create function private.my_locmap_document_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select d.id from public.locmap_documents d
   where d.project_id in (select private.my_project_ids())
      or (d.project_id is null and d.created_by = (select auth.uid()))
$$;

create function private.my_locmap_page_ids() returns setof uuid
language sql stable security definer set search_path = public
as $$
  select p.id from public.locmap_pages p
   where p.document_id in (select private.my_locmap_document_ids())
$$;

revoke execute on function private.my_locmap_document_ids(), private.my_locmap_page_ids()
  from public;
grant execute on function private.my_locmap_document_ids(), private.my_locmap_page_ids()
  to authenticated, service_role;
grant execute on function private.locmap_document_stamp(), private.locmap_annotation_stamp()
  to anon, authenticated, service_role;

grant select, insert, update, delete on public.locmap_documents, public.locmap_pages,
  public.locmap_annotations to authenticated;
grant all on public.locmap_documents, public.locmap_pages, public.locmap_annotations
  to service_role;
grant usage, select on all sequences in schema public to authenticated, service_role;

alter table public.locmap_documents enable row level security;
create policy locmap_documents_all on public.locmap_documents for all to authenticated
  using (project_id in (select private.my_project_ids())
         or (project_id is null and created_by = (select auth.uid())))
  with check (project_id in (select private.my_project_ids())
              or (project_id is null and created_by = (select auth.uid())));

alter table public.locmap_pages enable row level security;
create policy locmap_pages_all on public.locmap_pages for all to authenticated
  using (document_id in (select private.my_locmap_document_ids()))
  with check (document_id in (select private.my_locmap_document_ids()));

alter table public.locmap_annotations enable row level security;
create policy locmap_annotations_all on public.locmap_annotations for all to authenticated
  using (page_id in (select private.my_locmap_page_ids()))
  with check (page_id in (select private.my_locmap_page_ids()));

-- The next version of a document: a copy of its row (version + 1, status "draft", pointing back
-- at the source), of its pages with their order and viewports, and of their annotations in
-- their drawing order, each label's links naming the copied annotations. Runs with the caller's
-- rights: a document the caller cannot read is not found, and nothing is left half-copied.
create function public.duplicate_locmap_version(p_doc_id uuid) returns uuid
language plpgsql security invoker set search_path = public
as $$
declare
  src public.locmap_documents%rowtype;
  new_doc uuid;
  page_map jsonb;
  ann_map jsonb;
begin
  select * into src from public.locmap_documents where id = p_doc_id;
  if not found then
    raise exception 'locmap document % not found', p_doc_id using errcode = 'P0002';
  end if;

  insert into public.locmap_documents (project_id, title, day_number, shoot_date, version,
                                       status, export_meta, parent_doc_id)
  values (src.project_id, src.title, src.day_number, src.shoot_date,
          coalesce(src.version, 1) + 1, 'draft', src.export_meta, src.id)
  returning id into new_doc;

  select coalesce(jsonb_object_agg(p.id::text, gen_random_uuid()::text), '{}'::jsonb)
    into page_map
    from public.locmap_pages p where p.document_id = p_doc_id;

  insert into public.locmap_pages (id, document_id, page_type, title, viewport, sort_order)
  select (page_map ->> p.id::text)::uuid, new_doc, p.page_type, p.title, p.viewport, p.sort_order
    from public.locmap_pages p where p.document_id = p_doc_id
   order by p.created_at, p.id;

  select coalesce(jsonb_object_agg(x.id::text, gen_random_uuid()::text), '{}'::jsonb)
    into ann_map
    from public.locmap_annotations x
    join public.locmap_pages p on p.id = x.page_id
   where p.document_id = p_doc_id;

  -- In the source's drawing order, so that the copies take their sequence numbers in it.
  insert into public.locmap_annotations (id, page_id, kind, category, location_id, geometry,
                                         label_content, link_ids)
  select (ann_map ->> x.id::text)::uuid, (page_map ->> x.page_id::text)::uuid, x.kind,
         x.category, x.location_id, x.geometry, x.label_content,
         coalesce((select jsonb_agg(ann_map -> l.value order by l.ordinality)
                     from jsonb_array_elements_text(
                            case when jsonb_typeof(x.link_ids) = 'array' then x.link_ids
                                 else '[]'::jsonb end) with ordinality as l(value, ordinality)
                    where ann_map ? l.value), '[]'::jsonb)
    from public.locmap_annotations x
    join public.locmap_pages p on p.id = x.page_id
   where p.document_id = p_doc_id
   order by x.created_at, x.seq;

  return new_doc;
end
$$;
grant execute on function public.duplicate_locmap_version(uuid) to authenticated, service_role;
