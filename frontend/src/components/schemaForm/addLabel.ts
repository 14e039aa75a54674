// The label of the button that adds an entry: "+ Add", then the field's name with one
// trailing "s" removed, so a field named tags gets "+ Add tag".
export function addLabel(fieldName: string): string {
  if (fieldName === "") return "+ Add";
  return "+ Add " + (fieldName.endsWith("s") ? fieldName.slice(0, -1) : fieldName);
}
