// The read-only Schema panel of a tool: the compiled fields as typed rows, or the schema
// as JSON, with a find field whose matches are counted and marked. A long enum is shown
// in part (see enumExcerpt), its matches still counted in full. The JSON of a huge schema
// is drawn as the result card draws a large text: in chunks, searched in slices, marked
// only near sight.
import { memo, useMemo, useState } from "react";
import type { FormNode } from "../../schema";
import { writeJson, type JsonValue } from "../../schema/jsonValue";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { countMatches } from "../../result/search";
import { Highlighted } from "../common/Highlighted";
import { useMatchSpansOf } from "../common/useMatchSpans";
import { Preformatted } from "../result/Preformatted";
import { enumExcerpt, type EnumExcerpt } from "./enumExcerpt";
import { schemaFields, type SchemaField } from "./schemaFields";

type Sub = "typed" | "json";

const ENUM_SEPARATOR = "  |  ";

// A field's matches beside those of its enum values, which its excerpt counted.
function fieldMatches(f: SchemaField, excerpt: EnumExcerpt | null, query: string): number {
  let n = countMatches(f.name, query);
  if (f.description !== undefined) n += countMatches(f.description, query);
  return n + (excerpt?.matches ?? 0);
}

const TypedRow = memo(function TypedRow({ field, excerpt, query }: { field: SchemaField; excerpt: EnumExcerpt | null; query: string }) {
  return (
    <div className="sr-row">
      <div className="sr-name">
        <span className="mono">
          <Highlighted text={field.name} query={query} />
        </span>
        {field.required && <span className="badge">required</span>}
      </div>
      <div className="sr-about">
        <span className="sr-chip mono">{field.typeLabel}</span>
        {excerpt !== null && (
          <span className="sr-enum mono">
            {"enum: "}
            {excerpt.shown.map((v, i) => (
              <span key={i}>
                {i > 0 && ENUM_SEPARATOR}
                <Highlighted text={v} query={query} />
              </span>
            ))}
            {excerpt.note !== null && <span className="sr-enum-note hint">{"  " + excerpt.note}</span>}
          </span>
        )}
        {field.description !== undefined && (
          <div className="sr-description hint">
            <Highlighted text={field.description} query={query} />
          </div>
        )}
      </div>
    </div>
  );
});

function ReadOnlyIcon() {
  return (
    <svg className="sr-icon" width="12" height="12" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

export function SchemaReference({ schema, root }: { schema: unknown; root: FormNode[] | null }) {
  const [chosen, setChosen] = useState<Sub>(root !== null ? "typed" : "json");
  const [find, setFind] = useState("");
  const sub: Sub = root === null ? "json" : chosen;
  const query = find.trim();
  const fields = useMemo(() => (root === null ? [] : schemaFields(root)), [root]);
  // Numbers are written with the digits they arrived with.
  const json = useMemo(() => writeJson((schema ?? null) as JsonValue, 2), [schema]);
  // Worked out only for the Typed rows: they draw it.
  const excerpts = useMemo(
    () => (sub === "typed" ? fields.map((f) => (f.enumValues === undefined ? null : enumExcerpt(f.enumValues, query))) : []),
    [sub, fields, query],
  );
  const jsonSpans = useMatchSpansOf(sub === "json" && query !== "" ? [json] : [], query);
  const count = useMemo(() => {
    if (query === "") return 0;
    if (sub === "json") return jsonSpans === null ? null : jsonSpans.reduce((n, spans) => n + spans.length / 2, 0);
    return fields.reduce((n, f, i) => n + fieldMatches(f, excerpts[i], query), 0);
  }, [query, sub, jsonSpans, fields, excerpts]);

  return (
    <div className="schema-reference">
      <div className="sr-header">
        <span className="sr-source hint">
          <ReadOnlyIcon /> Read-only · from the server's <span className="mono">inputSchema</span>
        </span>
        {root !== null && (
          <div className="segmented">
            <button
              type="button"
              className={sub === "typed" ? "segment active" : "segment"}
              data-testid="schema-sub-typed"
              aria-pressed={sub === "typed"}
              onClick={() => setChosen("typed")}
            >
              Typed
            </button>
            <button
              type="button"
              className={sub === "json" ? "segment active" : "segment"}
              data-testid="schema-sub-json"
              aria-pressed={sub === "json"}
              onClick={() => setChosen("json")}
            >
              JSON
            </button>
          </div>
        )}
      </div>
      <div className="sr-find">
        <input
          {...textInputAttrs}
          className="input"
          type="search"
          placeholder="Find in schema…"
          aria-label="Find in schema"
          value={find}
          onChange={(e) => setFind(e.target.value)}
        />
        {query !== "" && (
          <span className="sr-count hint" data-testid="schema-find-count">
            {count === null ? "Counting…" : count === 1 ? "1 match" : `${count} matches`}
          </span>
        )}
      </div>
      {sub === "typed" ? (
        <div className="sr-rows">
          {fields.map((f, i) => (
            <TypedRow key={i} field={f} excerpt={excerpts[i]} query={query} />
          ))}
        </div>
      ) : (
        <Preformatted text={json} query={query} className="sr-json" testId="schema-json" />
      )}
    </div>
  );
}
