// Placeholder until the schema panel lands.
import type { FormNode } from "../../schema";

export function SchemaReference({ schema }: { schema: unknown; root: FormNode[] | null }) {
  return <pre data-testid="schema-json">{JSON.stringify(schema ?? null, null, 2)}</pre>;
}
