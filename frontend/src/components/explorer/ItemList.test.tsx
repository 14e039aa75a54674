// @vitest-environment jsdom
import { cleanup, render, screen } from "@testing-library/react";
import type { MutableRefObject } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { CatalogItem } from "../../types";
import { ItemList, itemKeys, type ItemListControls } from "./ItemList";

afterEach(cleanup);

const item = (name: string): CatalogItem => ({ name, tokens: 1 });

function list(items: CatalogItem[]) {
  const controls = { current: null } as MutableRefObject<ItemListControls | null>;
  return <ItemList serverId="s" kind="tools" items={items} selected={null} flags={[]} onSelect={() => {}} controls={controls} />;
}

describe("ItemList", () => {
  it("keeps the rows that stay when the filter narrows the list", () => {
    const { rerender } = render(list([item("alpha"), item("beta"), item("gamma")]));
    const beta = screen.getByRole("button", { name: /beta/ });
    const gamma = screen.getByRole("button", { name: /gamma/ });
    rerender(list([item("beta"), item("gamma")]));
    expect(screen.getByRole("button", { name: /beta/ })).toBe(beta);
    expect(screen.getByRole("button", { name: /gamma/ })).toBe(gamma);
  });

  it("tells repeated names apart by their occurrence", () => {
    expect(itemKeys([item("a"), item("b"), item("a"), item("a")])).toEqual(["0:a", "0:b", "1:a", "2:a"]);
    expect(new Set(itemKeys([item("x"), item("x")])).size).toBe(2);
  });
});
