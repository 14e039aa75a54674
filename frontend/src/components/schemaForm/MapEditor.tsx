// A map field: rows of key and value, the button that adds a row, and the messages for
// duplicate and empty keys. Duplicates also go to the form's own list of messages, so
// they block a run like any other.
import { useEffect, useState } from "react";
import { getAtPath, pathText, type FormValue, type MapNode, type Path } from "../../schema";
import { textInputAttrs } from "../../lib/textInputAttrs";
import { addLabel } from "./addLabel";
import { FieldError } from "./FieldError";
import { FieldHead } from "./FieldHead";
import { FormNode } from "./FormNode";
import { useFormScope } from "./formStatus";
import { LeafControl } from "./LeafControl";
import { buildMap, initialRows, laterDuplicates, mapObject, sameKeys, syncRows, type MapRow, type MapRows } from "./mapRows";

interface Props {
  node: MapNode;
  value: FormValue;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

export function MapEditor({ node, value, path, onChange }: Props) {
  const { onExtraError } = useFormScope();
  const map = mapObject(value);
  const keys = Object.keys(map);
  const [stored, setStored] = useState<MapRows>(() => initialRows(value));
  let state = stored;
  if (!sameKeys(keys, stored.keys)) {
    state = syncRows(stored, keys);
    setStored(state);
  }
  const { rows } = state;

  const commit = (nextRows: MapRow[], next: number, renamed?: { id: number; from: string }) => {
    const built = buildMap(nextRows, map, node.value, (row) => (renamed && row.id === renamed.id ? renamed.from : row.key));
    setStored({ rows: nextRows, next, keys: Object.keys(built) });
    onChange(path, built);
  };
  const rename = (row: MapRow, key: string) =>
    commit(
      rows.map((r) => (r.id === row.id ? { id: r.id, key } : r)),
      state.next,
      { id: row.id, from: row.key },
    );
  const add = () => commit([...rows, { id: state.next, key: "" }], state.next + 1);
  const remove = (row: MapRow) =>
    commit(
      rows.filter((r) => r.id !== row.id),
      state.next,
    );

  const marked = laterDuplicates(rows);
  const duplicated = marked.size > 0;
  const emptyKey = rows.some((r) => r.key === "");
  const ownText = pathText(path);
  const reportName = ownText === "" ? "(root)" : ownText;
  useEffect(() => {
    if (!duplicated) return;
    onExtraError(reportName, `${reportName} has duplicate keys`);
    return () => onExtraError(reportName, null);
  }, [duplicated, reportName, onExtraError]);

  const field = node.name;
  return (
    <div className="sf-field">
      <FieldHead node={node} />
      <div className="sf-rows">
        {rows.map((row, i) => {
          const n = i + 1;
          const valuePath = [...path, row.key];
          const v = getAtPath(map, [row.key]);
          return (
            <div key={row.id} className="sf-item">
              <div className="sf-map-row">
                <input
                  {...textInputAttrs}
                  className={marked.has(row.id) ? "input mono sf-map-key sf-key-duplicate tone-danger" : "input mono sf-map-key"}
                  aria-label={field === "" ? `key ${n}` : `${field} key ${n}`}
                  aria-invalid={marked.has(row.id) || undefined}
                  placeholder="key"
                  value={row.key}
                  onChange={(e) => rename(row, e.target.value)}
                />
                <div className="grow">
                  {node.value.kind === "leaf" ? (
                    <>
                      <LeafControl
                        node={node.value}
                        control={node.value.control}
                        value={v}
                        label={field === "" ? `value ${n}` : `${field} value ${n}`}
                        path={valuePath}
                        onChange={onChange}
                      />
                      <FieldError pathText={pathText(valuePath)} />
                    </>
                  ) : (
                    <FormNode node={node.value} value={v} path={valuePath} onChange={onChange} />
                  )}
                </div>
                <button type="button" className="btn-icon" aria-label={`Remove key ${n}`} onClick={() => remove(row)}>
                  ×
                </button>
              </div>
            </div>
          );
        })}
      </div>
      {duplicated ? (
        <div className="sf-error tone-danger">Duplicate key — keys must be unique</div>
      ) : emptyKey ? (
        <div className="sf-error tone-danger">Empty key — every entry needs a key</div>
      ) : null}
      <button type="button" className="btn btn-small sf-add" onClick={add}>
        {addLabel(field)}
      </button>
    </div>
  );
}
