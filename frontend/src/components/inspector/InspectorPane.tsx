// The main area: the inspected catalog item's view, or the proxy's flow page.
import { entryOf } from "../../store/state";
import type { CatalogItem, CatalogKind } from "../../types";
import { useStore } from "../common/storeContext";
import { itemsOf } from "../explorer/kinds";
import { Breadcrumbs } from "./Breadcrumbs";
import { ConnectionFlowPage } from "./ConnectionFlowPage";
import { PromptView } from "./PromptView";
import { ResourceView } from "./ResourceView";
import { TemplateView } from "./TemplateView";
import { ToolView } from "./ToolView";

function ItemView({ kind, item }: { kind: CatalogKind; item: CatalogItem }) {
  switch (kind) {
    case "tools":
      return <ToolView item={item} />;
    case "resources":
      return <ResourceView item={item} />;
    case "templates":
      return <TemplateView item={item} />;
    case "prompts":
      return <PromptView item={item} />;
  }
}

export function InspectorPane() {
  const proxyOpen = useStore((s) => s.proxyOpen);
  const serverId = useStore((s) => s.selectedServerId);
  const selected = useStore((s) => s.selectedItem);
  const fit = useStore((s) => s.uiPrefs.fitWidth);
  const item = useStore((s) => {
    if (s.selectedServerId === null || s.selectedItem === null) return undefined;
    const { kind, name } = s.selectedItem;
    return itemsOf(entryOf(s.catalogs, s.selectedServerId), kind).find((i) => i.name === name);
  });

  if (proxyOpen) return <ConnectionFlowPage />;

  if (serverId === null || selected === null || item === undefined) {
    return (
      <main className="inspector" data-testid="inspector" aria-label="Inspector">
        {serverId !== null && <Breadcrumbs />}
        <div className="inspector-empty">
          <div className="inspector-empty-square" aria-hidden="true" />
          <div className="hint">Select an item to inspect it</div>
        </div>
      </main>
    );
  }

  // A view per server, kind and name: nothing typed for one item shows under another.
  const key = JSON.stringify([serverId, selected.kind, selected.name]);
  return (
    <main className="inspector" data-testid="inspector" aria-label="Inspector">
      <Breadcrumbs />
      <div className="inspector-scroll">
        <div className={"inspector-content reading-surface" + (fit ? " fit" : "")} data-testid="inspector-content">
          <ItemView key={key} kind={selected.kind} item={item} />
          {/* The item's flag panel goes here, after the view, when the item is flagged. */}
        </div>
      </div>
    </main>
  );
}
