from tavrin_ros2.cli import main

raise SystemExit(main())
