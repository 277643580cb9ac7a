"""A ROS 2 node for the arm: `tavrin-ros2` publishes joint_states and diagnostics, takes
joint commands and offers the arm's services. Importing this package does not import rclpy;
the node's modules do, and need the ``ros2`` extra (``pip install 'tavrin-usb[ros2]'``)."""
