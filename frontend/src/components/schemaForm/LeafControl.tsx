// The input of one leaf. It re-renders only when its node, value, label or path changes:
// the form's callbacks are stable and its messages are drawn beside it by FieldError.
import { memo, useCallback } from "react";
import { pathText, type FormValue, type LeafControl as Control, type LeafNode, type Path } from "../../schema";
import { useFormScope } from "./formStatus";
import { ConstBox, EnumSelect, NumberInput, StringInput, SwitchInput } from "./leafInputs";
import { samePath } from "./samePath";

export interface LeafControlProps {
  node: LeafNode;
  control: Control;
  value: FormValue;
  /** The accessible label; the node's name when absent. */
  label?: string;
  path: Path;
  onChange(path: Path, value: FormValue): void;
}

function LeafControlView({ node, control, value, label, path, onChange }: LeafControlProps) {
  const { onTouch } = useFormScope();
  const name = label ?? (node.name !== "" ? node.name : undefined);
  const text = typeof value === "string" ? value : "";
  const edit = useCallback((v: FormValue) => onChange(path, v), [onChange, path]);
  const blur = useCallback(() => onTouch(pathText(path)), [onTouch, path]);
  switch (control.type) {
    case "boolean":
      return <SwitchInput on={value === true} label={name} onToggle={edit} />;
    case "const":
      return <ConstBox value={control.value} label={name} />;
    case "enum":
      return <EnumSelect values={control.values} text={text} label={name} onEdit={edit} onBlur={blur} />;
    case "number":
    case "integer":
      return (
        <NumberInput
          text={text}
          min={control.minimum}
          max={control.maximum}
          step={control.type === "integer" ? 1 : control.multipleOf}
          label={name}
          onEdit={edit}
          onBlur={blur}
        />
      );
    case "string":
      return (
        <StringInput
          text={text}
          format={control.format}
          maxLength={control.maxLength}
          label={name}
          onEdit={edit}
          onBlur={blur}
        />
      );
  }
}

export const LeafControl = memo(
  LeafControlView,
  (a, b) =>
    a.node === b.node &&
    a.control === b.control &&
    a.value === b.value &&
    a.label === b.label &&
    a.onChange === b.onChange &&
    samePath(a.path, b.path),
);
