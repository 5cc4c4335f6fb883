-- The recce plan settings are a JSON object again (jsonb), as on a hosted project: a text column
-- held the settings' text, which every other reader of the table took for a string. The program
-- writes the object's text itself, so reals keep their ".0" (jsonb keeps numbers as written;
-- only the order of the keys is not kept, and nothing relies on it). Text rows become the
-- objects they spell (a text that is no JSON is kept as a JSON string, so nothing is lost); a row
-- that holds the settings as a JSON string (a jsonb column once written with text) becomes the
-- object inside it.
create function private.jsonb_of_text(p_text text) returns jsonb
language plpgsql immutable
as $$
begin
  return p_text::jsonb;
exception when others then
  return to_jsonb(p_text);
end
$$;

alter table public.team_pdf_config alter column config type jsonb
  using private.jsonb_of_text(config);

update public.team_pdf_config
   set config = private.jsonb_of_text(config #>> '{}')
 where jsonb_typeof(config) = 'string'
   and jsonb_typeof(private.jsonb_of_text(config #>> '{}')) = 'object';
